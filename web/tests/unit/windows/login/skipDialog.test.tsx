// The set-up's skip confirmation and the focus: it takes the focus as it
// shows, and the set-up rendering again (as its device polls make it do)
// leaves the focus where the user moved it.
import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { FirstRunSetup } from "../../../../src/windows/login/FirstRunSetup";
import type { Account } from "../../../../src/features/account/useBackend";
import type { Settings } from "../../../../src/platform/types";

const props = () => ({
  account: { user: null } as unknown as Account,
  settings: {} as Settings,
  update: () => {},
  sys: { lang: "en", locale: "en-US", systemLocale: "en-US", manual: false },
  startStep: 1,
  onDone: () => {},
  onSkip: () => {},
});

describe("the set-up's skip confirmation", () => {
  it("has the focus once the click that opens it is handled, and keeps the user's move when the set-up renders again", () => {
    const { rerender } = render(<FirstRunSetup {...props()} />);
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    const dialog = screen.getByRole("alertdialog");
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Keep setting up" }));

    const skip = within(dialog).getByRole("button", { name: "Skip" });
    skip.focus();
    rerender(<FirstRunSetup {...props()} />);
    expect(document.activeElement).toBe(skip);
  });
});
