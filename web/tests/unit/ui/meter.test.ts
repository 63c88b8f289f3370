import { describe, expect, it } from "vitest";
import {
  MeterModel,
  fillRatio,
  levelBand,
  toDb,
  toSample,
  type MeterSample,
  type MeterState,
} from "../../../src/ui/meter/meterModel";

/** Feeds `sample` every `step` ms from `from` to `to` (inclusive) and records each state shown. */
function feed(
  m: MeterModel,
  sample: MeterSample,
  from: number,
  to: number,
  step = 50,
): { t: number; state: MeterState }[] {
  const out: { t: number; state: MeterState }[] = [];
  for (let t = from; t <= to; t += step) out.push({ t, state: m.push(sample, t).state });
  return out;
}
const firstTime = (trace: { t: number; state: MeterState }[], s: MeterState) => trace.find((x) => x.state === s)?.t;

const voice = (db: number): MeterSample => ({ levelDb: db, voice: db >= -50 });

describe("meter helpers", () => {
  it.each<[number, number]>([
    [1, 0],
    [0, -90],
    [-1, -90],
    [0.1, -20],
    [1e-6, -90],
  ])("toDb(%f) = %f", (a, db) => {
    expect(toDb(a)).toBeCloseTo(db, 6);
  });
  it.each<[number, number]>([
    [-60, 0],
    [0, 1],
    [-30, 0.5],
    [-90, 0],
    [6, 1],
  ])("fillRatio(%f) = %f", (db, r) => {
    expect(fillRatio(db)).toBeCloseTo(r, 6);
  });
  it.each<[number, string]>([
    [-50.1, "sil"],
    [-50, "low"],
    [-42, "ok"],
    [-10.1, "ok"],
    [-10, "hot"],
  ])("levelBand(%f) = %s", (db, b) => {
    expect(levelBand(db)).toBe(b);
  });
  it("toSample marks a clip from a peak of 0.98, not 0.979", () => {
    expect(toSample(0.5, 0.98).clip).toBe(true);
    expect(toSample(0.5, 0.979).clip).toBe(false);
    expect(toSample(0.001)).toMatchObject({ levelDb: -60, peakDb: -60, clip: false, voice: false });
  });
});

describe("MeterModel states", () => {
  it("dead at once after 3 s below -80; -75 keeps it dead; -65 leaves after its hold", () => {
    const m = new MeterModel();
    const trace = feed(m, { levelDb: -85 }, 0, 3100, 100);
    expect(firstTime(trace, "dead")).toBe(3000);
    expect(m.push({ levelDb: -75 }, 3200).state).toBe("dead");
    // -65 without voice: candidate "wait" with a hold of 2000 ms, counted from the
    // step that brought it (the candidate starts with that sample's 100 ms).
    const after = feed(m, { levelDb: -65 }, 3300, 6000, 100);
    expect(after[0]!.state).toBe("dead");
    expect(firstTime(after, "wait")).toBe(3300 - 100 + 2000);
  });

  it("three clips within a second make hot at once; hot holds 2 s after the last clip", () => {
    const m = new MeterModel();
    m.push({ ...voice(-20), clip: true }, 0);
    m.push({ ...voice(-20), clip: true }, 300);
    expect(m.push({ ...voice(-20), clip: true }, 600).state).toBe("hot");
    const trace = feed(m, voice(-20), 650, 4000, 50);
    expect(trace.filter((x) => x.t < 2600).every((x) => x.state === "hot")).toBe(true);
    // Candidate "ok" from 2600 (2 s after the last clip), shown once its 600 ms hold passed.
    expect(firstTime(trace, "ok")).toBe(2600 - 50 + 600);
  });

  it("clips spread over more than a second do not make hot", () => {
    const m = new MeterModel();
    for (const t of [0, 600, 1200, 1800]) m.push({ ...voice(-20), clip: true }, t);
    expect(m.last.state).not.toBe("hot");
  });

  it.each<[string, boolean, MeterState]>([
    ["set before stays set (hysteresis)", true, "low"],
    ["clear before stays clear", false, "ok"],
  ])("a voice at -41 dB: flag %s", (_n, setFirst, want) => {
    const m = new MeterModel();
    let t = 0;
    if (setFirst) for (; t <= 3000; t += 50) m.push(voice(-46), t);
    else for (; t <= 3000; t += 50) m.push(voice(-30), t);
    // Fill the whole 3 s window with -41 dB speech.
    const trace = feed(m, voice(-41), t, t + 5000, 50);
    expect(trace[trace.length - 1]!.state).toBe(want);
  });

  it.each<[string, MeterSample, number]>([
    ["from ok after 1500 ms of low candidates", voice(-30), 1500],
    ["from noise after 800 ms", { levelDb: -55, noisePoor: true }, 800],
  ])("low appears %s", (_n, before, hold) => {
    const m = new MeterModel();
    const lowFlag = () => (m as unknown as { low: boolean }).low;
    let t = 0;
    for (; t <= 4000; t += 50) m.push(before, t);
    const startState = m.last.state;
    expect(startState).toBe(before.noisePoor ? "noise" : "ok");
    // Quiet speech: the low flag sets once the window's 80th percentile drops below -42.
    let flagAt = -1;
    let lowAt = -1;
    for (t += 50; lowAt < 0 && t < 20_000; t += 50) {
      const state = m.push(voice(-47), t).state;
      if (flagAt < 0 && lowFlag()) flagAt = t;
      if (flagAt >= 0 && t < flagAt + hold - 50) expect(state).toBe(startState);
      if (state === "low") lowAt = t;
    }
    // The candidate starts with its own sample's 50 ms, so it shows one step before a full hold after.
    expect(lowAt - flagAt).toBe(hold - 50);
  });

  // "Waiting for your voice" and "No sound" say nothing is heard: the first voiced sample ends
  // them, at the set-up's pace (a probe answer every 0.75 s, each counted as the 500 ms cap) as
  // at the engine's. Before, each needed its hold of two such samples beside a full bar.
  it.each<[MeterState, MeterSample, number, MeterState]>([
    ["wait", voice(-30), 750, "ok"],
    ["wait", voice(-30), 50, "ok"],
    ["wait", voice(-47), 750, "low"],
    ["dead", voice(-30), 750, "ok"],
    ["dead", voice(-47), 50, "ok"],
  ])("from %s, a voice sample (%j) %i ms on shows %s at once", (from, sample, step, want) => {
    const m = new MeterModel();
    if (from === "dead") feed(m, { levelDb: -85 }, 0, 3000, 100);
    else m.push({ levelDb: -70 }, 3000);
    expect(m.last.state).toBe(from);
    expect(m.push(sample, 3000 + step).state).toBe(want);
  });

  it("silence after speech shows ok for 2 s, then wait after a further 2 s", () => {
    const m = new MeterModel();
    feed(m, voice(-30), 0, 2000, 50);
    expect(m.last.state).toBe("ok");
    const trace = feed(m, { levelDb: -65 }, 2050, 7000, 50);
    expect(trace.filter((x) => x.t < 5950).every((x) => x.state === "ok")).toBe(true);
    expect(firstTime(trace, "wait")).toBe(2000 + 2000 - 50 + 2000);
  });

  it("noise shows after its hold when the caller judges the background poor", () => {
    const m = new MeterModel();
    const trace = feed(m, { levelDb: -55, noisePoor: true }, 0, 2000, 100);
    expect(firstTime(trace, "noise")).toBe(1000);
  });
});

describe("MeterModel bar, peak and history", () => {
  it("rises at once and falls at 24 dB/s; the peak holds 1.5 s", () => {
    const m = new MeterModel();
    m.push({ levelDb: -20, peakDb: -6 }, 0);
    const r = m.push({ levelDb: -60 }, 500);
    expect(r.fillDb).toBeCloseTo(-32, 6);
    expect(r.peak).toBeCloseTo(fillRatio(-6), 6);
    expect(m.reading(1501).peak).toBe(0);
  });

  it("caps a long gap at 500 ms so a paused page does not age the state at once", () => {
    const m = new MeterModel();
    m.push({ levelDb: -20 }, 0);
    expect(m.push({ levelDb: -60 }, 60_000).fillDb).toBeCloseTo(-32, 6);
  });

  it("bins the history every 100 ms, clipped bins as 1, 60 bins oldest first", () => {
    const m = new MeterModel();
    m.push({ levelDb: -30 }, 0);
    m.push({ levelDb: -20 }, 50);
    m.push({ levelDb: -40 }, 100);
    m.push({ levelDb: -40, clip: true }, 200);
    const h = m.last.history;
    expect(h).toHaveLength(60);
    expect(h.slice(-2)).toEqual([-20, 1]);
    expect(m.last.peakClip).toBe(true);
  });

  it("reset returns to the first reading", () => {
    const m = new MeterModel();
    feed(m, voice(-30), 0, 1000);
    m.reset();
    expect(m.last).toEqual(new MeterModel().last);
    expect(m.last.state).toBe("wait");
  });

  it("keeps bounded windows over a long stream", () => {
    const m = new MeterModel();
    feed(m, { ...voice(-20), clip: true }, 0, 60_000, 16);
    const inner = m as unknown as { peaks: unknown[]; clips: unknown[]; voiced: unknown[] };
    expect(inner.peaks.length).toBeLessThanOrEqual(1500 / 16 + 2);
    expect(inner.clips.length).toBeLessThanOrEqual(1000 / 16 + 2);
    expect(inner.voiced.length).toBeLessThanOrEqual(3000 / 16 + 2);
  });
});
