// The close buttons of the bar's issue and legal-notice cards and of the phone's
// dialer header: named in the user's language, closing their card, and keeping
// their presses from the island around them (which drags and toggles).
import { fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { applyLocale, uiTextFor } from "../../../../src/platform/i18n/locale";
import { CardHeader } from "../../../../src/features/meetings";
import { IssueCard, LegalNotice } from "../../../../src/windows/bar/issues/IssueCards";
import type { IssueActions } from "../../../../src/windows/bar/issues/IssueViews";

function actions(cancel: () => void): IssueActions {
  return {
    label: (id) => id,
    cancel,
    power: vi.fn(),
    signIn: vi.fn(),
    restart: vi.fn(),
    copy: vi.fn(),
    openSoundSettings: vi.fn(),
  };
}

const cards: [string, "issue.close" | "phone.close", (close: () => void) => ReactNode][] = [
  ["the microphone card", "issue.close", (c) => <IssueCard issue={{ kind: "mic", device: "" }} actions={actions(c)} />],
  [
    "the give-up card",
    "issue.close",
    (c) => <IssueCard issue={{ kind: "gave_up", attempts: 5 }} actions={actions(c)} />,
  ],
  ["the legal notice", "issue.close", (c) => <LegalNotice onOpen={vi.fn()} onClose={c} />],
  [
    "the dialer's header",
    "phone.close",
    (c) => <CardHeader title="Phone" onClose={c} closeLabel={uiTextFor("pt-BR", "phone.close")} />,
  ],
];

describe("card close buttons", () => {
  it.each(cards)("%s: named in the user's language, closes it, and its presses stay off the island", (_, key, card) => {
    applyLocale("pt-BR");
    const close = vi.fn();
    const island = vi.fn();
    render(
      <div onPointerDown={island} onPointerUp={island}>
        {card(close)}
      </div>,
    );
    const name = uiTextFor("pt-BR", key);
    expect(name).not.toBe(uiTextFor("en-US", key));
    // The give-up card also has a text button of that name; the cross is the one with the tooltip.
    const button = screen.getAllByRole("button", { name }).find((b) => b.getAttribute("title") === name);
    if (!button) throw new Error(`no close button named ${name}`);
    fireEvent.pointerDown(button);
    fireEvent.pointerUp(button);
    fireEvent.click(button);
    expect(close).toHaveBeenCalledTimes(1);
    expect(island).not.toHaveBeenCalled();
  });
});
