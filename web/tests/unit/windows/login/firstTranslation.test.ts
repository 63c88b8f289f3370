// The set-up's first translation alone: where the engine, the user's
// sentence and the headphones move it, what each step keeps, and what the
// routes box says.
import { describe, expect, it } from "vitest";
import {
  firstTestReducer,
  initialFirstTest,
  PlayWatch,
  routeStates,
  testOnEngine,
  testSentence,
  type FirstTestAction,
  type FirstTestState,
  type TestState,
} from "../../../../src/windows/login/setup/firstTranslation";
import type { Sentence } from "../../../../src/features/engine/engineStore";

describe("first test", () => {
  it("moves on the engine while it waits", () => {
    expect(testOnEngine("prep", { status: "running", bar: "connecting" })).toBeNull();
    expect(testOnEngine("prep", { status: "running", bar: "live" })).toEqual({ to: "speak" });
    expect(testOnEngine("prep", { status: "running", bar: "voice" })).toEqual({ to: "speak" });
    expect(testOnEngine("prep", { status: "error", bar: "off" })).toEqual({ to: "fail", error: true });
    expect(testOnEngine("speak", { status: "error", bar: "off" })).toEqual({ to: "fail", error: true });
    expect(testOnEngine("speak", { status: "idle", bar: "off" })).toEqual({ to: "ready", noSpeech: true });
    expect(testOnEngine("prep", { status: "idle", bar: "off" })).toBeNull();
    expect(testOnEngine("heard", { status: "error", bar: "off" })).toBeNull();
    // An error from before the start says nothing of this test.
    expect(testOnEngine("prep", { status: "error", bar: "off", staleError: true })).toBeNull();
  });

  it("plays the first translated sentence said since the start, never an older one", () => {
    const s = (direction: "out" | "in", at: number, dst: string): Sentence =>
      ({ key: `${direction}${at}`, direction, seq: 1, src: "x", dst, at }) as Sentence;
    const list = [s("out", 900, "old"), s("in", 1500, "theirs"), s("out", 1600, " "), s("out", 1700, "mine")];
    expect(testSentence(list, 1000)?.dst).toBe("mine");
    expect(testSentence(list.slice(0, 3), 1000)).toBeNull();
  });

  it("hears the voice to its end: 500 ms of quiet after voice, the test ending, or no voice for 8 s", () => {
    const quiet = new PlayWatch(0);
    expect(quiet.step({ voiceS: 0, playing: true, active: true }, 200)).toBe(false);
    expect(quiet.step({ voiceS: 1.2, playing: false, active: true }, 400)).toBe(false);
    expect(quiet.step({ voiceS: 1.2, playing: true, active: true }, 600)).toBe(false); // playing again: forgotten
    expect(quiet.step({ voiceS: 1.2, playing: false, active: true }, 800)).toBe(false);
    expect(quiet.step({ voiceS: 1.2, playing: false, active: true }, 1301)).toBe(true);
    expect(new PlayWatch(0).step({ voiceS: 0.5, playing: true, active: false }, 100)).toBe(true);
    const silent = new PlayWatch(0);
    expect(silent.step({ voiceS: 0, playing: false, active: true }, 8000)).toBe(false);
    expect(silent.step({ voiceS: 0, playing: false, active: true }, 8001)).toBe(true);
  });
});

describe("first test steps", () => {
  const at = (state: TestState, more: Partial<FirstTestState> = {}): FirstTestState => ({
    ...initialFirstTest(null),
    state,
    ...more,
  });
  const sentence = { key: "out1", direction: "out", seq: 1, src: "hi", dst: "oi", at: 5 } as Sentence;

  it.each<[string, FirstTestState, FirstTestAction, Partial<FirstTestState>]>([
    [
      "a start forgets the last test's error, silence, sentence and microphone",
      at("fail", { errorCode: "unauthorized", noSpeech: true, vmic: true, sentence }),
      { type: "start" },
      { state: "prep", errorCode: "", noSpeech: false, vmic: null, sentence: null },
    ],
    [
      "a start that fails while preparing fails the test",
      at("prep"),
      { type: "startFailed", errorCode: "legal_required" },
      { state: "fail", errorCode: "legal_required" },
    ],
    [
      "one that fails after the test moved on changes nothing",
      at("speak"),
      { type: "startFailed", errorCode: "x" },
      { state: "speak", errorCode: "" },
    ],
    [
      "the engine's failure keeps its code",
      at("speak"),
      { type: "engine", move: { to: "fail", error: true }, errorCode: "no_server" },
      { state: "fail", errorCode: "no_server" },
    ],
    [
      "the engine stopping without speech goes back to the start and says so",
      at("speak"),
      { type: "engine", move: { to: "ready", noSpeech: true }, errorCode: "" },
      { state: "ready", noSpeech: true },
    ],
    ["twenty seconds of preparing fail", at("prep"), { type: "prepTimedOut" }, { state: "fail" }],
    ["a timer that outlived its state changes nothing", at("speak"), { type: "prepTimedOut" }, { state: "speak" }],
    ["the user's sentence plays", at("speak"), { type: "sentence", sentence }, { state: "play", sentence }],
    ["the voice heard to its end", at("play"), { type: "heard" }, { state: "heard" }],
    ["the virtual microphone carried it", at("play"), { type: "vmic", carried: true }, { vmic: true }],
    [
      "once carried, a later no does not undo it",
      at("play", { vmic: true }),
      { type: "vmic", carried: false },
      { vmic: true },
    ],
    ["not carried so far", at("play"), { type: "vmic", carried: false }, { vmic: false }],
  ])("%s", (_name, from, action, want) => {
    expect(firstTestReducer(from, action)).toMatchObject(want);
  });

  it.each<[TestState, boolean | null, string, string]>([
    ["ready", null, "waiting", "waiting"],
    ["play", null, "playing", "receiving"],
    ["play", true, "playing", "receiving"],
    ["play", false, "playing", "waiting"],
    ["heard", true, "worked", "worked"],
    ["heard", false, "worked", "waiting"],
    ["heard", null, "worked", "waiting"],
    ["miss", true, "waiting", "waiting"],
  ])("routes in %s with the microphone's %j: headphones %s, virtual microphone %s", (state, vmic, phones, mic) => {
    expect(routeStates(state, vmic)).toEqual({ phones, vmic: mic });
  });

  it("outside the application starts where the query says, and only in a state it has", () => {
    expect(initialFirstTest(new URLSearchParams("test=fail&testerror=legal_required&testvmic=0"))).toMatchObject({
      state: "fail",
      errorCode: "legal_required",
      vmic: false,
    });
    expect(initialFirstTest(new URLSearchParams("test=bogus")).state).toBe("ready");
  });
});
