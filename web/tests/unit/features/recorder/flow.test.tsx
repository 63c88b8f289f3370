// The voice recorder's state alone (what each phase shows, what each step
// keeps and clears), and the recorder at work on the fake shell: a take that
// ends by itself, and an analysis that a new recording overtakes.
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PreparedVoice } from "../../../../src/platform/backend/records";
import {
  initialRecorderState,
  recorderReducer,
  recorderView,
  type RecorderAction,
  type RecorderPhase,
  type RecorderState,
} from "../../../../src/features/recorder/state";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

const prepared: PreparedVoice = {
  recordingId: "r1",
  cleaned: false,
  quality: null,
  qualityAfter: null,
  afterUrl: null,
};

describe("recorder state", () => {
  it.each<[RecorderPhase, number, Partial<ReturnType<typeof recorderView>>]>([
    [
      "idle",
      0,
      { clock: { key: "recorder.elapsed", s: "0.0" }, canPickLanguage: true, showsText: true, canCancel: true },
    ],
    ["recording", 12.4, { clock: { key: "recorder.remaining", s: 48 }, canPickLanguage: false, canCancel: false }],
    ["recording", 60.7, { clock: { key: "recorder.remaining", s: 0 }, fill: 1 }],
    [
      "analyzing",
      31.25,
      { clock: { key: "recorder.elapsed", s: "31.3" }, busySaving: true, saveKey: "recorder.analyzing" },
    ],
    [
      "recorded",
      29.9,
      { hasTake: true, tooShort: true, busySaving: false, saveKey: "recorder.save", showsText: false },
    ],
    ["upload", 45, { hasTake: true, busySaving: true, saveKey: "recorder.uploading", canCancel: false, fill: 0.75 }],
    ["clone", 45, { hasTake: true, busySaving: true, saveKey: "recorder.saving" }],
    ["done", 45, { hasTake: false, canPickLanguage: true, showsText: true, canCancel: true }],
  ])("%s at %s s", (phase, elapsed, want) => {
    expect(recorderView({ phase, elapsed, quality: null })).toMatchObject(want);
  });

  const recorded: RecorderState = {
    ...initialRecorderState("en"),
    phase: "recorded",
    elapsed: 42,
    file: new File([], "voice.wav"),
    url: "blob:voice",
    prepared,
    error: "failed",
    stepUp: true,
    name: "Work voice",
  };
  it.each<[string, RecorderState, RecorderAction, Partial<RecorderState>]>([
    [
      "recording again forgets the take and what came of it, keeps the name",
      recorded,
      { type: "again" },
      {
        phase: "idle",
        file: null,
        url: null,
        prepared: null,
        elapsed: 0,
        error: "",
        stepUp: false,
        name: "Work voice",
      },
    ],
    ["a prepared take saves by cloning", recorded, { type: "saving" }, { phase: "clone", error: "" }],
    [
      "one the back end did not prepare is uploaded first",
      { ...recorded, prepared: null },
      { type: "saving" },
      { phase: "upload" },
    ],
    [
      "the end of the text stays reached for the rest of the recording",
      { ...recorded, phase: "recording", scriptDone: true },
      { type: "meter", sample: { levelDb: -30 }, scriptDone: false },
      { scriptDone: true },
    ],
    [
      "a new recording starts without the last one's answers",
      { ...recorded, phase: "done", scriptDone: true },
      { type: "starting" },
      { error: "", prepared: null, quality: null, scriptDone: false, stepUp: false, file: recorded.file },
    ],
  ])("%s", (_name, from, action, want) => {
    expect(recorderReducer(from, action)).toMatchObject(want);
  });
});

/** A promise the test settles. */
function held<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((ok) => (resolve = ok));
  return { promise, resolve };
}

describe("the recorder at work", () => {
  let shell: FakeShell;
  let R: typeof import("../../../../src/features/recorder/useRecorder");
  let recording = true;

  beforeEach(async () => {
    vi.useFakeTimers();
    recording = true;
    shell = installFakeShell({
      answers: {
        calib_start: { device: "USB", raw: false, engineRunning: false },
        calib_status: () => ({ recording, elapsedS: 35, levelDb: -28, peakDb: -20, clip: false, voice: true }),
        calib_stop: { device: "USB", durationS: 35, speechS: 20, reading: null },
        calib_wav: { __bytes: 44 },
      },
    });
    vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:voice");
    vi.spyOn(URL, "revokeObjectURL").mockReturnValue();
    vi.resetModules();
    R = await import("../../../../src/features/recorder/useRecorder");
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.__VELMORA__;
  });

  const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
  function account() {
    return {
      busy: false,
      prepareVoice: vi.fn(async (): Promise<PreparedVoice | null> => prepared),
      discardRecording: vi.fn(async () => {}),
      cloneVoice: vi.fn(),
      verifyMfa: vi.fn(),
    };
  }
  async function recordingWith(acct: ReturnType<typeof account>) {
    const hook = renderHook(() => R.useRecorder({ account: acct, lang: "en" }));
    act(() => hook.result.current.start());
    await settle();
    expect(hook.result.current.state.phase).toBe("recording");
    return hook;
  }

  it("a recorder that stops by itself ends the recording into its take, and lets the session go", async () => {
    const acct = account();
    const hook = await recordingWith(acct);
    recording = false;
    await act(() => vi.advanceTimersByTimeAsync(100));
    await settle();
    expect(hook.result.current.state).toMatchObject({ phase: "recorded", elapsed: 35, prepared });
    const native = shell.calls.flatMap((c) => ("cmd" in c && c.cmd !== "calib_status" ? [c.cmd] : []));
    expect(native).toEqual(["calib_start", "calib_stop", "calib_wav", "calib_cancel"]);
  });

  it("a take recorded again while the back end prepares it: the prepared recording is discarded, the new start stays", async () => {
    const answer = held<PreparedVoice | null>();
    const acct = account();
    acct.prepareVoice.mockImplementation(() => answer.promise);
    const hook = await recordingWith(acct);
    act(() => hook.result.current.stop());
    await settle();
    expect(hook.result.current.state.phase).toBe("analyzing");
    act(() => hook.result.current.again());
    await act(async () => answer.resolve(prepared));
    expect(acct.discardRecording).toHaveBeenCalledWith("r1");
    expect(hook.result.current.state).toMatchObject({ phase: "idle", prepared: null, file: null });
  });
});
