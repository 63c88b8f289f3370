// What the hearing card shows of the original voice, and what it sends back.
import { describe, expect, it } from "vitest";
import { nearestLevel, originalMode, originalView, previewOriginal } from "../../../../src/features/audio";

describe("original voice", () => {
  it.each([
    [0.6, "0.5"],
    [0.375, "0.25"],
    [0.9, "1"],
    [0.25, "0.25"],
  ])("a stored bed level of %f shows %s", (level, shown) => {
    expect(nearestLevel(level)).toBe(shown);
    expect(originalView({ hearOriginal: false, originalBed: true, originalBedLevel: level })).toEqual({
      on: true,
      level: shown,
    });
  });

  it("100 % replaces the translation and keeps the bed level; a lower level plays under it; off keeps the level", () => {
    const stored = { hearOriginal: false, originalBed: true, originalBedLevel: 0.6 };
    const full = originalMode(true, "1", stored);
    expect(full).toEqual({ hearOriginal: true, originalBed: false, originalBedLevel: 0.6 });
    expect(originalView(full)).toEqual({ on: true, level: "1" });
    expect(originalMode(true, "0.5", full)).toEqual({ hearOriginal: false, originalBed: true, originalBedLevel: 0.5 });
    expect(originalMode(false, "1", full)).toEqual({ hearOriginal: false, originalBed: false, originalBedLevel: 0.6 });
  });

  it.each([
    ["hear", { hearOriginal: true, originalBed: false, originalBedLevel: 0.25 }],
    ["bed", { hearOriginal: false, originalBed: true, originalBedLevel: 0.25 }],
    ["bed75", { hearOriginal: false, originalBed: true, originalBedLevel: 0.75 }],
    ["other", { hearOriginal: false, originalBed: false, originalBedLevel: 0.25 }],
  ])("the preview parameter %s", (param, mode) => {
    expect(previewOriginal(param)).toEqual(mode);
  });
});
