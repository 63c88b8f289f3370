// A switch of the interface language reaches views that their parent does not
// render again: the memoised caption lines, and the page's confirmation
// provider, which sits above the view that applies the locale.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { applyLocale } from "../../../src/platform/i18n/locale";
import { CaptionPairList } from "../../../src/features/captions";
import type { CaptionPair } from "../../../src/features/captions/model";
import { PageConfirm } from "../../../src/ui/PageConfirm";
import { useConfirm } from "../../../src/ui/kit";

/** Applies its locale on each rendering, as a page's application does, and switches it on a click. */
function Page({ children }: { children: React.ReactNode }) {
  const [locale, setLocale] = useState("en-US");
  applyLocale(locale);
  return (
    <>
      <button type="button" onClick={() => setLocale("de")}>
        switch
      </button>
      {children}
    </>
  );
}

const pending: CaptionPair = {
  key: "k1",
  self: false,
  name: "Hans",
  initials: "HM",
  srcLang: "de",
  src: "Guten Tag",
  dst: "",
  same: false,
  mtPending: true,
  at: 0,
  voiceUntil: null,
};
// Built once: the list renders again with the same pairs, as it does between captions.
const pairs = [pending, { ...pending, key: "k2", mtPending: false }];

describe("a switch of language", () => {
  it("reaches the caption lines, which render only when their caption changes", async () => {
    render(
      <Page>
        <CaptionPairList pairs={pairs} now={0} prev={1} size="panel" />
      </Page>,
    );
    expect(document.querySelector("[data-pair-pending=mt]")?.textContent).toBe("Translation pending");
    await act(async () => fireEvent.click(screen.getByText("switch")));
    expect(document.querySelector("[data-pair-pending=mt]")?.textContent).toBe("Übersetzung ausstehend");
    expect(document.querySelector("[data-pair-dots]")?.getAttribute("aria-label")).toBe("Übersetzung kommt");
  });

  it("reaches the confirmation sheet of the page's provider", async () => {
    let confirm: ReturnType<typeof useConfirm> = async () => false;
    function Grab() {
      confirm = useConfirm();
      return null;
    }
    render(
      <PageConfirm>
        <Page>
          <Grab />
        </Page>
      </PageConfirm>,
    );
    await act(async () => fireEvent.click(screen.getByText("switch")));
    await act(async () => {
      void confirm({ title: "Frage?", confirmLabel: "Ja" });
    });
    expect(await screen.findByText("Abbrechen")).toBeTruthy();
    expect(screen.queryByText("Cancel")).toBeNull();
  });
});
