// The island tour's steps for a user's situation, where its tip sits, and
// when it may begin by itself.
import { describe, expect, it } from "vitest";
import { tipPlacement, tourAuto, tourSteps, type TourContext } from "../../../../src/features/tour";
import { stepKeys } from "../../../../src/features/tour/stepTexts";

const ctx: TourContext = {
  camera: true,
  phoneVisible: true,
  phoneReason: "dial",
  phoneReasonKey: "phone.reason.plan",
  original: false,
  inMeeting: false,
};
const ids = (c: Partial<TourContext>) => tourSteps({ ...ctx, ...c }).map((s) => s.id);

describe("tour steps", () => {
  it.each([
    ["everything offered", {}, 15, []],
    ["no camera", { camera: false }, 14, [11]],
    ["the original voice", { original: true }, 13, [3, 6]],
    ["in a meeting", { inMeeting: true }, 14, [6]],
    ["no phone", { phoneVisible: false }, 14, [9]],
    ["a hidden phone", { phoneReason: "hidden" }, 14, [9]],
  ] as const)("%s: %i steps", (_, c, total, left) => {
    const got = ids(c);
    expect(got).toHaveLength(total);
    for (const id of left) expect(got).not.toContain(id);
  });

  it("a phone that cannot dial keeps its title and tells its reason", () => {
    const step = tourSteps({ ...ctx, phoneReason: "plan" }).find((s) => s.id === 9)!;
    expect(step).toMatchObject({ anchor: "phone", reason: true });
    expect(stepKeys(step)).toEqual({ title: "tour.9.t", text: "phone.reason.plan" });
    expect(stepKeys(tourSteps(ctx).find((s) => s.id === 9)!)).toEqual({ title: "tour.9.t", text: "tour.9.g" });
  });

  it("places the tip under its control, kept 10 px inside its row", () => {
    expect(tipPlacement(200)).toEqual({ left: 160, arrow: 34 });
    expect(tipPlacement(20)).toEqual({ left: 10, arrow: 4 });
    expect(tipPlacement(640)).toEqual({ left: 310, arrow: 324 });
  });

  it.each([
    ["unknown", "pending", false],
    ["none", "pending", true],
    ["none", "", false],
    [false, "done", true],
    [true, "pending", false],
  ] as const)("remote %s with tour state '%s': begins by itself %s", (remote, state, auto) => {
    expect(tourAuto(remote, state)).toBe(auto);
  });
});
