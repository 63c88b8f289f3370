// The reading calibration's state alone (what each step keeps and clears),
// and the calibration at work on the fake shell: the native recorder's
// answers that come late, after the user or the view moved on.
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CalibTake } from "../../../../src/platform/types";
import {
  calibReducer,
  initialCalibState,
  readingProgress,
  type CalibAction,
  type CalibState,
} from "../../../../src/features/calibration/state";
import { calibrationScript } from "../../../../src/features/calibration";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";
import { merged } from "../../support/texts";

const take = (idx: number, speechS = 2, verdict: CalibTake["verdict"] = "good"): CalibTake => ({
  idx,
  durationS: 3,
  speechS,
  voiceDb: -22,
  noiseDb: -60,
  verdict,
  blocksDb: [-22],
});

describe("calibration state", () => {
  const reviewed: CalibState = {
    ...initialCalibState("en"),
    stage: "review",
    takes: { 0: take(0) },
    index: 4,
    result: { device: "USB", durationS: 31, speechS: 30 },
    file: new File([], "voice.wav"),
    url: "blob:voice",
    prepared: { recordingId: "r1", cleaned: false, quality: null, qualityAfter: null, afterUrl: null },
    name: "Work voice",
    error: "failed",
    stepUp: true,
    enrolled: "error",
    language: "de",
    script: [],
  };
  const listening: CalibState = { ...initialCalibState("en"), stage: "recording", index: 3, sub: "listening" };

  it.each<[string, CalibState, CalibAction, Partial<CalibState>]>([
    [
      "a new reading forgets the last one's takes and answers, keeps its recording until the next replaces it",
      reviewed,
      { type: "starting" },
      {
        takes: {},
        result: null,
        prepared: null,
        error: "",
        stepUp: false,
        enrolled: null,
        starting: true,
        url: "blob:voice",
        name: "Work voice",
        script: calibrationScript("de"),
      },
    ],
    [
      "a take of the sentence being read judges it",
      listening,
      { type: "judged", index: 3, take: take(3) },
      { sub: "judged" },
    ],
    [
      "a take that comes back after the user went on is kept, and the new sentence goes on listening",
      listening,
      { type: "judged", index: 1, take: take(1) },
      { sub: "listening", index: 3, takes: { 1: take(1) } },
    ],
    [
      "reading again forgets the take",
      { ...listening, takes: { 3: take(3) } },
      { type: "forget", index: 3 },
      { takes: {} },
    ],
    ["the name stops at 60 characters", listening, { type: "name", name: "x".repeat(70) }, { name: "x".repeat(60) }],
    [
      "a save that asks for the second factor shows it, and keeps the error line as it was",
      { ...reviewed, stage: "saving", error: "" },
      { type: "saveFailed", stepUp: true, text: "step_up_required" },
      { stage: "review", stepUp: true, error: "" },
    ],
    [
      "any other failed save shows its message",
      { ...reviewed, stage: "saving", stepUp: false, error: "" },
      { type: "saveFailed", stepUp: false, text: "quota" },
      { stage: "review", stepUp: false, error: "quota" },
    ],
    [
      "another language builds its script and closes the sheet",
      { ...listening, stage: "intro", picking: true },
      { type: "language", language: "sv" },
      { language: "sv", picking: false, script: calibrationScript("sv") },
    ],
  ])("%s", (_name, from, action, want) => {
    expect(calibReducer(from, action)).toMatchObject(want);
  });

  it.each<[string, number, number, number, { warnShort: boolean; enough: boolean; canFinish: boolean }]>([
    ["nothing read yet", 0, 0, 18, { warnShort: false, enough: false, canFinish: false }],
    ["a second of good speech lets the user finish", 1, 5, 18, { warnShort: false, enough: false, canFinish: true }],
    [
      "from the third-last sentence short speech is warned of",
      12,
      15,
      18,
      { warnShort: true, enough: false, canFinish: true },
    ],
    ["one sentence earlier it is not", 12, 14, 18, { warnShort: false, enough: false, canFinish: true }],
    ["30 s is enough, and nothing is warned of", 30, 17, 18, { warnShort: false, enough: true, canFinish: true }],
  ])("%s", (_name, good, index, length, want) => {
    const script = Array.from({ length }, () => ({ kind: "read" as const, text: "x" }));
    expect(readingProgress({ takes: { 0: take(0, good) }, index, script })).toMatchObject(want);
  });
});

/** A promise the test settles. */
function held<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((ok) => (resolve = ok));
  return { promise, resolve };
}

describe("the calibration at work", () => {
  let shell: FakeShell;
  let C: typeof import("../../../../src/features/calibration/useCalibration");

  beforeEach(async () => {
    vi.useFakeTimers();
    shell = installFakeShell({
      answers: {
        calib_start: { device: "USB Microphone", raw: false, engineRunning: false },
        calib_stop: { device: "USB Microphone", durationS: 40, speechS: 35, reading: null },
        calib_wav: { __bytes: 44 },
        calib_end: ({ idx }: { idx: number }) => take(idx),
      },
    });
    vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:voice");
    vi.spyOn(URL, "revokeObjectURL").mockReturnValue();
    vi.resetModules();
    C = await import("../../../../src/features/calibration/useCalibration");
    (await import("../../../../src/platform/i18n/texts")).registerTexts("en-US", merged["en-US"]!);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.__VELMORA__;
  });

  const count = (cmd: string) => shell.commands(cmd).length;
  const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
  function account() {
    return {
      busy: false,
      prepareVoice: vi.fn(async () => null),
      discardRecording: vi.fn(async () => {}),
      cloneVoice: vi.fn(),
      enrollSpeaker: vi.fn(),
      setVoiceChoice: vi.fn(),
      verifyMfa: vi.fn(),
    };
  }
  async function reading(acct = account()) {
    const hook = renderHook(() => C.useCalibration({ account: acct, lang: "en" }));
    act(() => hook.result.current.start());
    await settle();
    expect(hook.result.current.state).toMatchObject({ stage: "recording", index: 0, sub: "listening" });
    return hook;
  }

  it("opens the recorder once for a double press, and closes it when the view went while it opened", async () => {
    const opened = held<unknown>();
    shell.answers.calib_start = () => opened.promise;
    const hook = renderHook(() => C.useCalibration({ account: account(), lang: "en" }));
    act(() => {
      hook.result.current.start();
      hook.result.current.start();
    });
    expect(count("calib_start")).toBe(1);
    hook.unmount();
    await act(async () => opened.resolve({ device: "USB", raw: false, engineRunning: false }));
    expect(count("calib_cancel")).toBe(1);
    expect(count("calib_begin")).toBe(0);
  });

  it("a take that ends after the user went to another sentence leaves that one listening and watched", async () => {
    const ended = held<CalibTake>();
    shell.answers.calib_end = () => ended.promise;
    const hook = await reading();
    act(() => hook.result.current.next()); // ends the take of sentence 1
    act(() => hook.result.current.go(3));
    expect(shell.commands("calib_drop")).toEqual([{ idx: 0 }]);
    await act(async () => ended.resolve(take(0)));
    expect(hook.result.current.state).toMatchObject({ index: 3, sub: "listening" });
    // The new sentence's take is still watched: the recorder is read on.
    const reads = count("calib_status");
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(count("calib_status")).toBeGreaterThan(reads);
  });

  it("finishes once when the take that Finish ends brings enough speech by itself", async () => {
    const ended = held<CalibTake>();
    shell.answers.calib_end = () => ended.promise;
    const hook = await reading();
    act(() => hook.result.current.finish());
    await act(async () => ended.resolve(take(0, 120)));
    await settle();
    expect(count("calib_stop")).toBe(1);
    expect(hook.result.current.state.stage).toBe("review");
    expect(count("calib_cancel")).toBe(0);
  });

  it("a recording the back end prepares after the view went is discarded", async () => {
    const prepared = held<{ recordingId: string } | null>();
    const acct = account();
    acct.prepareVoice.mockImplementation(() => prepared.promise as never);
    const hook = await reading(acct);
    act(() => hook.result.current.finish());
    await settle();
    expect(acct.prepareVoice).toHaveBeenCalledTimes(1);
    hook.unmount();
    await act(async () => prepared.resolve({ recordingId: "r1" }));
    expect(acct.discardRecording).toHaveBeenCalledWith("r1");
  });

  it("a recorder that stops by itself ends the reading with the error and closes the session", async () => {
    shell.answers.calib_status = {
      recording: false,
      elapsedS: 1,
      levelDb: -60,
      peakDb: -55,
      clip: false,
      voice: false,
    };
    const hook = await reading();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(hook.result.current.state).toMatchObject({
      stage: "intro",
      error: "Could not open the microphone right now.",
    });
    expect(count("calib_cancel")).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(count("calib_status")).toBe(1);
  });
});
