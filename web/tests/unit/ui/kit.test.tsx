// Kit components' behaviour in jsdom: the busy submit button inside a pending
// form, the close button, a confirmation's two buttons, the segmented control's
// keys, the form field's wiring, dialogs and the confirmation provider.
import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import {
  Avatar,
  Button,
  CloseButton,
  ConfirmButtons,
  ConfirmProvider,
  Dialog,
  ProgressBar,
  SegmentedControl,
  SelectBox,
  SettingsRow,
  useConfirm,
} from "../../../src/ui/kit";

describe("Button in a form", () => {
  it("is busy only while the form submits with its own intent", async () => {
    let release: () => void = () => {};
    const action = vi.fn(() => new Promise<void>((r) => (release = r)));
    render(
      <form action={action}>
        <Button type="submit" name="intent" value="save">
          Save
        </Button>
        <Button type="submit" name="intent" value="delete">
          Delete
        </Button>
      </form>,
    );
    const save = screen.getByText("Save").closest("button")!;
    const del = screen.getByText("Delete").closest("button")!;
    await act(async () => fireEvent.click(save));
    expect(save.getAttribute("aria-busy")).toBe("true");
    expect(save.disabled).toBe(true);
    expect(del.getAttribute("aria-busy")).toBeNull();
    await act(async () => release());
    expect(save.getAttribute("aria-busy")).toBeNull();
  });
});

describe("CloseButton", () => {
  it("is named and titled by its label, closes without submitting its form, keeps presses from its surroundings", () => {
    const submit = vi.fn((e: Event) => e.preventDefault());
    const close = vi.fn();
    const outer = vi.fn();
    render(
      <div onPointerDown={outer}>
        <form onSubmit={(e) => submit(e.nativeEvent)}>
          <CloseButton label="Fechar" onClick={close} onPointerDown={(e) => e.stopPropagation()} />
        </form>
      </div>,
    );
    const button = screen.getByRole("button", { name: "Fechar" });
    expect(button.getAttribute("title")).toBe("Fechar");
    // The cross is drawing only: the name is the label's alone.
    expect(button.querySelector("svg")?.getAttribute("aria-hidden")).toBe("true");
    fireEvent.pointerDown(button);
    fireEvent.click(button);
    expect(close).toHaveBeenCalledTimes(1);
    expect(submit).not.toHaveBeenCalled();
    expect(outer).not.toHaveBeenCalled();
  });
});

describe("ConfirmButtons", () => {
  it.each<[string, { busy?: boolean; disabled?: boolean }, boolean, boolean]>([
    ["at rest both answer", {}, true, true],
    ["a confirmation that cannot go ahead now still lets the user cancel", { disabled: true }, true, false],
    ["while what was confirmed runs neither answers", { busy: true }, false, false],
  ])("%s", (_name, state, cancels, confirms) => {
    const cancel = vi.fn();
    const confirm = vi.fn();
    const outer = vi.fn();
    render(
      <div onPointerDown={outer}>
        <ConfirmButtons
          cancelLabel="Cancel"
          confirmLabel="Sign out"
          onCancel={cancel}
          onConfirm={confirm}
          attrs={{ onPointerDown: (e) => e.stopPropagation() }}
          confirmAttrs={{ "data-sign-out-confirm": "" }}
          {...state}
        />
      </div>,
    );
    const [first, second] = screen.getAllByRole("button");
    // Cancel comes first, then the button that goes ahead.
    expect([first!.textContent, second!.textContent]).toEqual(["Cancel", "Sign out"]);
    expect(second!.hasAttribute("data-sign-out-confirm")).toBe(true);
    fireEvent.pointerDown(second!);
    fireEvent.click(first!);
    fireEvent.click(second!);
    expect([cancel.mock.calls.length, confirm.mock.calls.length]).toEqual([cancels ? 1 : 0, confirms ? 1 : 0]);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe("SegmentedControl", () => {
  function Harness() {
    const [v, setV] = useState("b");
    return (
      <SegmentedControl
        label="Pick"
        value={v}
        onChange={setV}
        options={[
          { value: "a", label: "A" },
          { value: "b", label: "B" },
          { value: "c", label: "C", disabled: true },
          { value: "d", label: "D" },
        ]}
      />
    );
  }
  it("moves with the arrow keys over disabled options, wrapping, and keeps one tab stop", () => {
    render(<Harness />);
    const group = screen.getByRole("radiogroup", { name: "Pick" });
    const checked = () =>
      screen.getAllByRole("radio").find((r) => r.getAttribute("aria-checked") === "true")!.dataset.value;
    fireEvent.keyDown(group, { key: "ArrowRight" });
    expect(checked()).toBe("d");
    fireEvent.keyDown(group, { key: "ArrowDown" });
    expect(checked()).toBe("a");
    fireEvent.keyDown(group, { key: "ArrowLeft" });
    expect(checked()).toBe("d");
    fireEvent.keyDown(group, { key: "Home" });
    expect(checked()).toBe("a");
    expect(document.activeElement).toBe(screen.getAllByRole("radio")[0]);
    expect(screen.getAllByRole("radio").map((r) => r.tabIndex)).toEqual([0, -1, -1, -1]);
  });
});

describe("display pieces", () => {
  it.each([
    [1.4, "100"],
    [-0.2, "0"],
    [0.25, "25"],
  ])("ProgressBar %j reports %s", (v, now) => {
    render(<ProgressBar value={v} />);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe(now);
  });

  it.each([
    ["xs", "Maria Silva", "M"],
    ["md", "Maria Silva", "MS"],
  ] as const)("Avatar at %s shows %j as %j", (size, name, text) => {
    render(<Avatar name={name} size={size} />);
    expect(screen.getByRole("img", { name }).textContent).toBe(text);
  });

  it("SelectBox puts placing classes on its wrapper", () => {
    const { container } = render(
      <SelectBox className="w-40 sm:mt-2 text-caption">
        <option>x</option>
      </SelectBox>,
    );
    const wrap = container.querySelector("[data-vt-select]")!;
    expect(wrap.className).toMatch(/\bw-40\b/);
    expect(wrap.className).toMatch(/\bsm:mt-2\b/);
    expect(container.querySelector("select")!.className).toMatch(/\btext-caption\b/);
    expect(container.querySelector("select")!.className).not.toMatch(/\bw-40\b/);
  });

  it.each([
    ["a link", { href: "#x" }, "A", true],
    ["a button", { onClick: () => {} }, "BUTTON", true],
    ["a destructive button", { onClick: () => {}, destructive: true }, "BUTTON", false],
    ["a plain row", {}, "DIV", false],
    ["a plain row with chevron", { chevron: true }, "DIV", true],
  ])("SettingsRow as %s", (_, props, tag, chevron) => {
    const { container } = render(<SettingsRow label="Row" {...props} />);
    expect((container.firstElementChild as HTMLElement).tagName).toBe(tag);
    expect(!!container.querySelector("[data-chevron]")).toBe(chevron);
  });

  it("SettingsRow with checked and onCheckedChange carries a switch named by the label", () => {
    const change = vi.fn();
    render(<SettingsRow label="Auto start" checked={false} onCheckedChange={change} />);
    fireEvent.click(screen.getByRole("switch", { name: "Auto start" }));
    expect(change).toHaveBeenCalledWith(true);
  });
});

describe("Dialog", () => {
  it("asks its owner on Escape and stays open when the owner keeps it", () => {
    const onClose = vi.fn();
    const { container } = render(
      <Dialog open onClose={onClose} title="T">
        Body
      </Dialog>,
    );
    const d = container.querySelector("dialog")!;
    const ev = new Event("cancel", { cancelable: true });
    d.dispatchEvent(ev);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(ev.defaultPrevented).toBe(true);
    expect(d.open).toBe(true);
  });
});

describe("ConfirmProvider", () => {
  it("answers true on confirm, false on cancel, and settles an open question with false when asked again", async () => {
    let confirm: ReturnType<typeof useConfirm> = async () => false;
    function Grab() {
      confirm = useConfirm();
      return null;
    }
    render(
      <ConfirmProvider cancelLabel="Cancel" closeLabel="Close">
        <Grab />
      </ConfirmProvider>,
    );
    let first!: Promise<boolean>;
    await act(async () => {
      first = confirm({ title: "One?", confirmLabel: "Yes" });
    });
    let second!: Promise<boolean>;
    await act(async () => {
      second = confirm({ title: "Two?", confirmLabel: "Sure" });
    });
    await expect(first).resolves.toBe(false);
    // The sheet's code loads on demand: it shows once that is there.
    const sure = await screen.findByText("Sure");
    await act(async () => fireEvent.click(sure));
    await expect(second).resolves.toBe(true);
    let third!: Promise<boolean>;
    await act(async () => {
      third = confirm({ title: "Three?", confirmLabel: "Ok" });
    });
    await act(async () => fireEvent.click(screen.getByText("Cancel")));
    await expect(third).resolves.toBe(false);
  });
});
