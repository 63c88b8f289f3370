// The kit's rules as tables: class merging, initials, the select's class split,
// segmented-control keys, progress and fill, busy submit buttons.
import { describe, expect, it } from "vitest";
import {
  initials,
  isWrapperClass,
  mergeClasses,
  progressPercent,
  rangeFill,
  segmentTarget,
  splitSelectClasses,
  submitPending,
} from "../../../src/ui/kit";

describe("mergeClasses", () => {
  it.each([
    [["h-9 px-3", "h-11"], "px-3 h-11"],
    [["px-3", "px-0"], "px-0"],
    [["text-body text-muted", "text-caption"], "text-muted text-caption"],
    [["text-muted", "text-ink"], "text-ink"],
    [["text-caption", "text-danger"], "text-caption text-danger"],
    [["rounded-sm", "rounded-pill"], "rounded-pill"],
    [["rounded-xl", "rounded-sheet"], "rounded-sheet"],
    [["shadow-card", "shadow-float"], "shadow-float"],
    [["font-head", "font-body"], "font-body"],
    [["font-head", "font-semibold"], "font-head font-semibold"],
    [["bg-surface-2", "hover:bg-surface-3", "bg-accent"], "hover:bg-surface-3 bg-accent"],
    [["a", false, null, undefined, "", ["b", { c: true, d: false }]], "a b c"],
  ])("%j gives %j", (args, want) => expect(mergeClasses(...(args as Parameters<typeof mergeClasses>))).toBe(want));
});

describe("initials", () => {
  it.each([
    ["Maria Silva", "MS"],
    ["maria_silva", "MS"],
    ["ágata.órfã", "ÁÓ"],
    ["joão.pedro.santos", "JS"],
    ["ana", "A"],
    ["@handle", "?"],
    ["ana@example.com", "A"],
    ["   ", "?"],
    ["", "?"],
    ["-- --", "?"],
    ["(x) Bruno", "B"],
    ["(x)", "("],
    ["Иван Петров", "ИП"],
    ["田中 太郎", "田太"],
    ["7 samurai", "7S"],
  ])("%j gives %j", (name, want) => expect(initials(name, "en-US")).toBe(want));

  it("upper-cases for the locale", () => {
    expect(initials("istanbul ili", "tr")).toBe("İİ");
  });
});

describe("select box classes", () => {
  it.each([
    ["w-40", true],
    ["sm:mt-2", true],
    ["text-caption", false],
    ["!flex-1", true],
    ["md:!shrink-0", true],
    ["-mx-2", true],
    ["flex", false],
    ["flex-col", true],
    ["hidden", true],
    ["row-span-2", true],
    ["mask-x", false],
    ["me-1", true],
    ["bg-surface", false],
    ["self-end", true],
    ["min-w-0", true],
  ])("%j goes to the wrapper: %j", (c, want) => expect(isWrapperClass(c)).toBe(want));

  it("splits a caller's list", () => {
    expect(splitSelectClasses("w-40 sm:mt-2 text-caption")).toEqual({
      wrapper: "w-40 sm:mt-2",
      select: "text-caption",
    });
  });
});

describe("segmented control keys", () => {
  const all = [true, true, true, true];
  const gap = [true, false, true, true];
  it.each([
    [all, 1, "next", 2],
    [all, 3, "next", 0],
    [all, 0, "prev", 3],
    [gap, 0, "next", 2],
    [gap, 2, "prev", 0],
    [gap, 1, "next", 0],
    [gap, 1, "prev", 2],
    [gap, -1, "next", 0],
    [gap, -1, "prev", 2],
    [[false, true, true, false], 2, "first", 1],
    [[false, true, true, false], 1, "last", 2],
    [[false, false], 0, "next", -1],
  ] as const)("enabled %j at %j, %s → %j", (enabled, at, key, want) =>
    expect(segmentTarget(enabled, at, key)).toBe(want),
  );
});

describe("progress and fill", () => {
  it.each([
    [1.4, 100],
    [-0.2, 0],
    [0.5, 50],
    [0.004, 0],
    [0.005, 1],
    [Number.NaN, 0],
  ])("progress %j reports %j", (v, want) => expect(progressPercent(v)).toBe(want));
  it.each([
    [50, 0, 100, "50%"],
    [5, 5, 5, "0%"],
    [3, 10, 0, "0%"],
    [-6, -10, 10, "20%"],
  ])("value %j in [%j, %j] fills %j", (v, min, max, want) => expect(rangeFill(v, min, max)).toBe(want));
});

describe("busy submit buttons", () => {
  const form = (entries: [string, string][]) => {
    const d = new FormData();
    for (const [k, v] of entries) d.append(k, v);
    return d;
  };
  it.each([
    ["submit", "intent", "save", true, [["intent", "save"]], true],
    ["submit", "intent", "save", true, [["intent", "delete"]], false],
    ["submit", "intent", undefined, true, [["intent", "x"]], true],
    ["submit", "intent", "save", true, [], false],
    ["submit", undefined, undefined, true, [], true],
    ["submit", undefined, undefined, false, [], false],
    ["button", undefined, undefined, true, [], false],
  ] as const)("type %s name %j value %j pending %j with %j: busy %j", (type, name, value, pending, entries, want) => {
    const status = { pending, data: pending ? form(entries as unknown as [string, string][]) : null };
    expect(submitPending(status, type, name, value)).toBe(want);
  });
});
