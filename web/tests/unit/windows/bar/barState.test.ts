// The engine as the bar shows it: the kind, the view, and the state derived
// for a render (issues split, the one notice by priority, preparing).
import { describe, expect, it } from "vitest";
import { barState, barView, engineKind, type BarStateInputs } from "../../../../src/windows/bar/engine/barState";
import { DEFAULT_READINESS } from "../../../../src/features/engine/readiness";

describe("engine kind and view", () => {
  const base = {
    status: "running",
    alert: false,
    cableMissing: false,
    pttEnabled: false,
    pttLatched: false,
    pttTail: false,
  };
  it.each([
    [{ cableMissing: true }, "alert"],
    [{ alert: true, status: "idle" }, "alert"],
    [{ status: "starting" }, "busy"],
    [{ status: "stopping" }, "busy"],
    [{ status: "idle" }, "off"],
    [{ pttEnabled: true }, "off"],
    [{ pttEnabled: true, pttTail: true }, "listening"],
    [{ pttEnabled: true, pttLatched: true }, "listening"],
    [{}, "on"],
  ])("%j gives %s", (over, want) => expect(engineKind({ ...base, ...over })).toBe(want));

  const v = { devView: null, phoneLive: false, expanded: false, attention: false, kind: "on" } as const;
  it.each([
    [{ devView: "alert" as const }, "transcript"],
    [{ devView: "listening" as const, expanded: true }, "listening"],
    [{ phoneLive: true, expanded: true, attention: true }, "phone"],
    [{ attention: true }, "transcript"],
    [{ kind: "listening" as const }, "listening"],
    [{ kind: "listening" as const, expanded: true }, "transcript"],
    [{}, null],
  ])("%j shows %s", (over, want) => expect(barView({ ...v, ...over })).toBe(want));
});

describe("the bar state", () => {
  const base: BarStateInputs = {
    status: "idle",
    alert: false,
    passthrough: false,
    pttEnabled: false,
    pttLatched: false,
    pttTail: false,
    sessions: {},
    readiness: DEFAULT_READINESS,
    voice: "ready",
    cableMissing: false,
    issue: null,
    legalShows: false,
    roomActive: false,
    phoneLive: false,
    devView: null,
    expanded: false,
  };
  const gaveUp = { kind: "gave_up", attempts: 5 } as const;

  it.each<[string, Partial<BarStateInputs>, string | null]>([
    [
      "a blocking issue before the legal notice and the cable",
      { issue: gaveUp, legalShows: true, cableMissing: true },
      "issue",
    ],
    ["the legal notice before the cable", { legalShows: true, cableMissing: true }, "legal"],
    ["the legal notice waits while translating", { legalShows: true, status: "starting" }, null],
    ["the legal notice waits in a room", { legalShows: true, roomActive: true }, null],
    ["the legal notice waits during a call", { legalShows: true, phoneLive: true }, null],
    ["the cable's notice for a missing cable", { cableMissing: true }, "cable"],
    ["no cable notice beside the engine's own alert", { cableMissing: true, alert: true }, null],
    ["the legal gate is no issue card", { issue: { kind: "legal" } }, null],
    ["a preparing issue is no notice", { issue: { kind: "slow", detail: "" }, status: "running" }, null],
  ])("notice: %s", (_, over, want) => expect(barState({ ...base, ...over }).notice).toBe(want));

  it("a notice opens the full view; a preparing issue does not", () => {
    expect(barState({ ...base, cableMissing: true }).view).toBe("transcript");
    expect(barState({ ...base, issue: gaveUp }).view).toBe("transcript");
    const slow = barState({ ...base, status: "running", issue: { kind: "slow", detail: "" } });
    expect([slow.preparingIssue?.kind, slow.blockingIssue, slow.view]).toEqual(["slow", null, null]);
  });

  it.each<[string, Partial<BarStateInputs>, boolean]>([
    ["starting", { status: "starting" }, true],
    ["running, the lane not ready", { status: "running", sessions: { out: { state: "connecting" } } }, true],
    ["running and ready", { status: "running", sessions: { out: { state: "ready" } } }, false],
    [
      "the lane of the other direction counts when there is no out lane",
      { status: "running", sessions: { in: { state: "ready" } } },
      false,
    ],
    ["not in a room", { status: "starting", roomActive: true }, false],
    ["not in passthrough", { status: "starting", passthrough: true }, false],
  ])("preparing: %s", (_, over, want) => expect(barState({ ...base, ...over }).preparing).toBe(want));
});
