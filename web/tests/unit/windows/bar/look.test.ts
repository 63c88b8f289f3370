// How the bar looks: the accent named in the settings, the transparency's
// bounds and what a wheel step with Ctrl writes.
import { describe, expect, it } from "vitest";
import { accentColor, clampOpacity, wheelOpacity } from "../../../../src/windows/bar/window/look";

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
