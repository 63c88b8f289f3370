// The avatar catalogue picker over catalogues made here: the empty store, the
// filters, the variations with their keyboard, the behaviour videos and a
// preparing avatar.
import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { AvatarPicker, VariationPanel } from "../../../../src/features/camera/views/AvatarPicker";
import { BUILT_IN_AVATARS, type Avatar } from "../../../../src/features/camera/rules/avatars";

const ready = BUILT_IN_AVATARS.find((a) => a.id === "bank-p01")!;
const preparing = BUILT_IN_AVATARS.find((a) => a.id === "bank-p22")!;

describe("step 1", () => {
  it("with no avatars says they are coming, whatever the filters", () => {
    render(<AvatarPicker />);
    expect(screen.getByText("Avatars coming soon")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Women" }));
    expect(screen.getByText("Avatars coming soon")).toBeTruthy();
  });

  it("filters that match nothing offer to show all again", () => {
    const catalogue: Avatar[] = [ready, BUILT_IN_AVATARS.find((a) => a.id === "bank-p02")!];
    const { container } = render(<AvatarPicker catalogue={catalogue} />);
    expect(container.querySelectorAll("[data-avatar-card]")).toHaveLength(2);
    fireEvent.click(screen.getByRole("radio", { name: "Women" }));
    fireEvent.click(screen.getByRole("radio", { name: "51–65" }));
    expect(screen.getByText("No avatars match these filters")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show all" }));
    expect(container.querySelectorAll("[data-avatar-card]")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Avatar 01" }).querySelector("img")!.getAttribute("src")).toBe(
      "/preview/avatar-catalog/p01-a1.jpg",
    );
  });

  it("a card opens the avatar's variations; back returns to the grid", () => {
    const { container } = render(<AvatarPicker catalogue={[ready]} />);
    fireEvent.click(screen.getByRole("button", { name: "Avatar 01" }));
    expect(container.querySelector("[data-variation-panel='bank-p01']")).toBeTruthy();
    fireEvent.click(within(container.querySelector("[data-avatar-footer]")!.parentElement!).getByText("Back"));
    expect(container.querySelector("[data-avatar-card='bank-p01']")).toBeTruthy();
  });

  it("a preparing avatar's card says so", () => {
    render(<AvatarPicker catalogue={[preparing]} />);
    expect(screen.getByRole("button", { name: "Avatar 22, Preparing" })).toBeTruthy();
    expect(screen.getByText("Ready in a few minutes")).toBeTruthy();
  });
});

describe("step 2", () => {
  function panel(avatar: Avatar = ready) {
    const onUse = vi.fn();
    const onBack = vi.fn();
    const r = render(<VariationPanel avatar={avatar} used={null} onBack={onBack} onUse={onUse} />);
    return { ...r, onUse, onBack, footer: () => r.container.querySelector("[data-avatar-footer]")!.textContent };
  }

  it("Clear leaves the required video: 1 of the offered ones and about 1 min", () => {
    const { footer, container } = panel();
    expect(footer()).toBe("Avatar 01 · variation 1 (From the side) · 4 of 4 videos");
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(footer()).toBe("Avatar 01 · variation 1 (From the side) · 1 of 4 videos");
    expect(container.querySelector("[data-avatar-note]")!.textContent).toContain(
      "With 1, about 1 min before your first meeting.",
    );
    const neutral = container.querySelector("[data-video-type='talk-neutral'] input") as HTMLInputElement;
    expect(neutral.checked && neutral.disabled).toBe(true);
    // Ticking adds a type; four make about 2 min.
    for (const t of ["talk-agree", "idle-aside", "idle-monitor"])
      fireEvent.click(container.querySelector(`[data-video-type='${t}'] input`)!);
    expect(container.querySelector("[data-avatar-note]")!.textContent).toContain("With 4, about 2 min");
    // Types not yet offered are shown as coming and cannot be ticked.
    const soon = container.querySelector("[data-video-type='talk-question']")!;
    expect(soon.textContent).toContain("Coming soon");
    expect((soon.querySelector("input") as HTMLInputElement).disabled).toBe(true);
  });

  it("arrow keys move within a group of variations, wrapping round, and the choice is used", () => {
    const { onUse, container } = panel();
    const angles = screen.getByRole("radiogroup", { name: "Camera angle" });
    const first = within(angles).getAllByRole("radio")[0]!;
    fireEvent.keyDown(first, { key: "ArrowLeft" });
    const third = within(angles).getAllByRole("radio")[2]!;
    expect(third.getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(third);
    expect(third.getAttribute("tabindex")).toBe("0");
    expect(first.getAttribute("tabindex")).toBe("-1");
    fireEvent.click(
      within(screen.getByRole("radiogroup", { name: "Other room and outfit" })).getAllByRole("radio")[1]!,
    );
    expect(container.querySelector("[data-avatar-footer]")!.textContent).toContain("variation 5 (Room 2)");
    fireEvent.click(screen.getByRole("button", { name: "Use this avatar" }));
    expect(onUse).toHaveBeenCalledWith({
      avatarId: "bank-p01",
      variation: "v2",
      videoTypes: ["talk-neutral", "talk-agree", "idle-aside", "idle-monitor"],
    });
  });

  it("a preparing avatar can be browsed but not used or changed", () => {
    const { container } = panel(preparing);
    expect(screen.getByText(/still being prepared/)).toBeTruthy();
    for (const name of ["Use this avatar", "Select all", "Clear"])
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    for (const input of container.querySelectorAll("[data-video-type] input"))
      expect((input as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(within(screen.getByRole("radiogroup", { name: "Camera angle" })).getAllByRole("radio")[1]!);
    expect(container.querySelector("[data-avatar-footer]")!.textContent).toContain("(From below)");
  });

  it("Escape anywhere goes back before anything else hears it", () => {
    const { onBack } = panel();
    const other = vi.fn();
    window.addEventListener("keydown", other);
    fireEvent.keyDown(document.body, { key: "Escape" });
    window.removeEventListener("keydown", other);
    expect(onBack).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
  });
});
