// How many caption pairs the captions window fits in the height it has.
import { describe, expect, it } from "vitest";
import { fitCount } from "../../../../src/windows/captions/CaptionsApp";

describe("fitCount", () => {
  it.each<[string, number | null, boolean, number, number]>([
    ["left, 400 px, no live line", 400, false, 56, 7],
    ["left, 400 px, with a live line", 400, true, 56, 6],
    ["free, a 100 px card still shows one", 100, false, 28, 1],
    ["free, a tall card stops at 14", 2000, true, 28, 14],
    ["before the height is known", null, false, 56, 14],
    ["a collapsed element", 0, false, 56, 14],
  ])("%s", (_n, height, live, reserve, want) => expect(fitCount(height, live, reserve)).toBe(want));
});
