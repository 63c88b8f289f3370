// How the bar looks: the accent named in the settings, the transparency's
// bounds, what a wheel step with Ctrl writes, and who draws the transparency.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { accentColor, clampOpacity, wheelOpacity } from "../../../../src/windows/bar/window/look";
import { installFakeShell } from "../../support/fakeShell";

describe("settings the bar reads", () => {
  it.each([
    ["blue", "#0a84ff"],
    ["purple", "#bf5af2"],
    ["teal", "#76b900"],
    [undefined, "#76b900"],
  ])("accent %s", (n, c) => expect(accentColor(n)).toBe(c));
  it.each([
    [39, 40],
    [40, 40],
    [72.4, 72],
    [101, 100],
  ])("opacity %d clamps to %d", (v, want) => expect(clampOpacity(v)).toBe(want));
  it.each([
    [85, -1, 90],
    [85, 1, 80],
    [100, -1, null],
    [40, 1, null],
    [97, -1, 100],
  ])("at %d %%, a wheel step of %d writes %s", (at, deltaY, want) => expect(wheelOpacity(at, deltaY)).toBe(want));
});

describe("the transparency handed to the window", () => {
  afterEach(() => {
    delete window.__VELMORA__;
    vi.resetModules();
  });

  it.each([
    ["outside the application", null, false],
    ["a window that takes it", {}, true],
    ["a window that refuses it", { "window:setOpacity": { __error: "window.set_opacity not allowed" } }, false],
    [
      "a window that took it, then cannot (its compositing manager gone)",
      {
        "window:setOpacity": (args: unknown[]) => {
          if (args[0] === 0.6) throw "window opacity unavailable: no compositing manager is running";
          return null;
        },
      },
      false,
    ],
  ] as const)("%s: the window draws it %s", async (_, answers, windowDraws) => {
    const shell = answers ? installFakeShell({ answers }) : null;
    const { useWindowOpacity } = await import("../../../../src/windows/bar/window/look");
    const hook = renderHook(({ o }) => useWindowOpacity(o), { initialProps: { o: 0.85 } });
    await act(async () => {});
    hook.rerender({ o: 0.6 });
    await act(async () => {});
    expect(hook.result.current).toBe(windowDraws);
    if (shell)
      expect(shell.windowOps).toEqual([
        { op: "setOpacity", args: [0.85] },
        { op: "setOpacity", args: [0.6] },
      ]);
  });

  it("is asked again as a compositing manager starts and quits, and follows the window's answer", async () => {
    const shell = installFakeShell({
      composited: false,
      answers: {
        "window:setOpacity": () => {
          if (window.__VELMORA__?.window.isComposited?.() === false)
            throw "window opacity unavailable: no compositing manager is running";
          return null;
        },
      },
    });
    const { useWindowOpacity } = await import("../../../../src/windows/bar/window/look");
    const hook = renderHook(() => useWindowOpacity(0.85));
    await act(async () => {});
    expect(hook.result.current).toBe(false);
    await act(async () => shell.fire("velmora://screen-composited", true));
    expect(hook.result.current).toBe(true);
    await act(async () => shell.fire("velmora://screen-composited", false));
    expect(hook.result.current).toBe(false);
    expect(shell.windowOps).toEqual([0, 1, 2].map(() => ({ op: "setOpacity", args: [0.85] })));
  });
});
