// The bar's action table: an action runs by id, by its shortcut (only with
// exactly its modifiers, only while available) and by its native requests.
import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";
import type { BarAction } from "../../../../src/ui/bar/plugin";
import { applyLocale, uiTextFor } from "../../../../src/platform/i18n/locale";
import { useActionTable } from "../../../../src/windows/bar/actions/useActionTable";

let shell: FakeShell;
let T: typeof import("../../../../src/windows/bar/actions/useActionTable");
let P: typeof import("../../../../src/ui/bar/plugin");

beforeEach(async () => {
  shell = installFakeShell();
  vi.resetModules();
  T = await import("../../../../src/windows/bar/actions/useActionTable");
  P = await import("../../../../src/ui/bar/plugin");
});

const base = {
  surface: null,
  view: null,
  expanded: false,
  maxPanelHeight: 560,
  meetingSoon: false,
  expand: () => {},
  collapse: () => {},
  openSurface: () => {},
  toast: () => {},
};

describe("shortcuts", () => {
  it.each([
    [{ key: "l", ctrl: true, alt: true }, { key: "L", ctrlKey: true, altKey: true, shiftKey: false }, true],
    [{ key: "l", ctrl: true, alt: true }, { key: "l", ctrlKey: true, altKey: true, shiftKey: true }, false],
    [{ key: "l", ctrl: true, alt: true }, { key: "l", ctrlKey: true, altKey: false, shiftKey: false }, false],
    [{ key: "Escape" }, { key: "Escape", ctrlKey: false, altKey: false, shiftKey: false }, true],
    [{ key: "Escape" }, { key: "escape", ctrlKey: false, altKey: false, shiftKey: false }, false],
  ])("%j against %j: %s", (shortcut, press, want) => {
    expect(P.matchesShortcut(shortcut, press)).toBe(want);
  });
});

describe("useActionTable", () => {
  function table(available: { on: boolean }) {
    const runs: string[] = [];
    const actions: BarAction[] = [
      {
        id: "phone.open",
        label: "phone.title",
        shortcut: { key: "l", ctrl: true, alt: true },
        requests: ["vt://phone-open"],
        available: () => available.on,
        run: (bar) => runs.push(`phone:${bar.surface ?? "-"}`),
      },
      { id: "bar.escape", label: "common.close", shortcut: { key: "Escape" }, run: () => runs.push("escape") },
    ];
    const hook = renderHook(() => T.useActionTable(actions, base));
    return { runs, hook };
  }

  const press = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { ...init, cancelable: true });
    act(() => void window.dispatchEvent(e));
    return e;
  };

  it("runs by id, handing the bar's controls, and ignores an unknown or unavailable action", () => {
    const available = { on: true };
    const { runs, hook } = table(available);
    act(() => hook.result.current.run("phone.open"));
    // An id no table declares does not compile; one declared without a record does nothing.
    // @ts-expect-error -- not an action of the bar
    act(() => hook.result.current.run("no.such"));
    act(() => hook.result.current.run("island.toggle"));
    available.on = false;
    act(() => hook.result.current.run("phone.open"));
    expect(runs).toEqual(["phone:-"]);
  });

  it("runs on its shortcut while available, taking the key from the page only when it ran", () => {
    const available = { on: false };
    const { runs } = table(available);
    expect(press({ key: "l", ctrlKey: true, altKey: true }).defaultPrevented).toBe(false);
    available.on = true;
    expect(press({ key: "l", ctrlKey: true, altKey: true }).defaultPrevented).toBe(true);
    press({ key: "Escape" });
    expect(runs).toEqual(["phone:-", "escape"]);
  });

  it("runs on its native requests, subscribed once and removed with the bar", async () => {
    const available = { on: true };
    const { runs, hook } = table(available);
    await act(async () => {});
    expect(shell.listenerCount("vt://phone-open")).toBe(1);
    act(() => shell.fire("vt://phone-open"));
    expect(runs).toEqual(["phone:-"]);
    hook.rerender();
    await act(async () => {});
    expect(shell.listenerCount("vt://phone-open")).toBe(1);
    hook.unmount();
    await act(async () => {});
    expect(shell.listenerCount("vt://phone-open")).toBe(0);
  });
});

describe("labels", () => {
  it("gives each action's label in the page's locale, with its values; a declared id without a record shows as itself", () => {
    const actions: BarAction[] = [
      { id: "phone.open", label: "phone.title", run: () => {} },
      { id: "sound.settings", label: "audio.system.open", run: () => {} },
    ];
    const { result } = renderHook(() => useActionTable(actions, base));
    expect(result.current.label("phone.open")).toBe(uiTextFor("en-US", "phone.title"));
    expect(result.current.label("sound.settings", { os: "Linux" })).toBe(
      uiTextFor("en-US", "audio.system.open", { os: "Linux" }),
    );
    applyLocale("de");
    expect(result.current.label("phone.open")).toBe(uiTextFor("de", "phone.title"));
    expect(result.current.label("island.toggle")).toBe("island.toggle");
  });
});
