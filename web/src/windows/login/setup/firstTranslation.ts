// The set-up's first translation as a state machine: ready, preparing the
// engine, the user speaking, the translation playing, heard (or not), failed.
// Where the engine, the user's sentence and the headphones move it, and what
// the routes box says of the headphones and the virtual microphone. Pure.
import type { BarEngineState, Sentence } from "../../../features/engine";

export type TestState = "ready" | "prep" | "speak" | "play" | "heard" | "miss" | "fail";

const STATES: readonly TestState[] = ["ready", "prep", "speak", "play", "heard", "miss", "fail"];
/** The states in which the native first test runs. */
export const RUNNING: readonly TestState[] = ["prep", "speak", "play"];

export const firstTestLimits = Object.freeze({
  prepMs: 20_000,
  statusPollMs: 200,
  quietAfterMs: 500,
  noVoiceMs: 8_000,
});

export interface FirstTestState {
  state: TestState;
  /** The last test ended without the user saying anything. */
  noSpeech: boolean;
  /** Why the test failed: the engine's error code, the start's failure, or none (a connection that never came). */
  errorCode: string;
  /** What the virtual microphone carried: nothing known yet, the translation (true), or nothing so far (false). */
  vmic: boolean | null;
  /** The user's sentence that plays. */
  sentence: Sentence | null;
}

/** An engine change that moves the test (testOnEngine's answer). */
export type EngineMove = { to: TestState; noSpeech?: boolean; error?: boolean };

export type FirstTestAction =
  | { type: "start" }
  | { type: "startFailed"; errorCode: string }
  | { type: "engine"; move: EngineMove; errorCode: string }
  | { type: "prepTimedOut" }
  | { type: "sentence"; sentence: Sentence }
  | { type: "heard" }
  | { type: "vmic"; carried: boolean }
  | { type: "miss" };

/** Where the test starts: ready, or outside the application the state, error and microphone the query names. */
export function initialFirstTest(query: URLSearchParams | null): FirstTestState {
  const asked = query?.get("test") as TestState | null | undefined;
  return {
    state: asked && STATES.includes(asked) ? asked : "ready",
    noSpeech: false,
    errorCode: query?.get("testerror") ?? "",
    vmic: query?.get("testvmic") === "0" ? false : null,
    sentence: null,
  };
}

export function firstTestReducer(s: FirstTestState, a: FirstTestAction): FirstTestState {
  switch (a.type) {
    case "start":
      return { state: "prep", noSpeech: false, errorCode: "", vmic: null, sentence: null };
    case "startFailed":
      // A start that fails after the test moved on (Back, the engine's own failure) changes nothing.
      return s.state === "prep" ? { ...s, state: "fail", errorCode: a.errorCode } : s;
    case "engine":
      return {
        ...s,
        state: a.move.to,
        errorCode: a.move.error ? a.errorCode : s.errorCode,
        noSpeech: s.noSpeech || a.move.noSpeech === true,
      };
    case "prepTimedOut":
      return s.state === "prep" ? { ...s, state: "fail" } : s;
    case "sentence":
      return s.state === "speak" ? { ...s, state: "play", sentence: a.sentence } : s;
    case "heard":
      return s.state === "play" ? { ...s, state: "heard" } : s;
    case "vmic":
      // Once the translation came through, it did.
      return { ...s, vmic: a.carried || s.vmic === true };
    case "miss":
      return { ...s, state: "miss" };
  }
}

/**
 * Where the test goes on an engine change while it waits for the engine or the
 * speaker. `staleError`: the engine still reports the error it had before this
 * test started it (an earlier run's), which says nothing about this test.
 */
export function testOnEngine(
  state: TestState,
  e: { status: string; bar: BarEngineState; staleError?: boolean },
): EngineMove | null {
  if ((state === "prep" || state === "speak") && e.status === "error" && !e.staleError)
    return { to: "fail", error: true };
  if (state === "speak" && e.status === "idle") return { to: "ready", noSpeech: true };
  if (state === "prep" && (e.bar === "live" || e.bar === "voice")) return { to: "speak" };
  return null;
}

/** The first sentence the user said since the test started that has a translation. */
export function testSentence(sentences: readonly Sentence[], since: number): Sentence | null {
  return sentences.find((s) => s.direction === "out" && s.at >= since && s.dst.trim() !== "") ?? null;
}

/** While playing: has the translated voice been heard to the end? */
export class PlayWatch {
  private quietSince: number | null = null;
  constructor(private readonly enteredAt: number) {}

  /** True once the test can move on to "heard". */
  step(s: { voiceS: number; playing: boolean; active: boolean }, now: number): boolean {
    if (s.voiceS > 0 && !s.playing) this.quietSince ??= now;
    else this.quietSince = null;
    if (!s.active) return true;
    if (this.quietSince !== null && now - this.quietSince > firstTestLimits.quietAfterMs) return true;
    return s.voiceS === 0 && now - this.enteredAt > firstTestLimits.noVoiceMs;
  }
}

export type PhonesRoute = "playing" | "worked" | "waiting";
export type VmicRoute = "receiving" | "worked" | "waiting";

/** The routes box: the headphones play and then worked; the virtual microphone receives unless it said otherwise, and worked once it carried the sentence. */
export function routeStates(state: TestState, vmic: boolean | null): { phones: PhonesRoute; vmic: VmicRoute } {
  const phones = state === "play" ? "playing" : state === "heard" ? "worked" : "waiting";
  const mic =
    state === "play"
      ? vmic === false
        ? "waiting"
        : "receiving"
      : state === "heard" && vmic === true
        ? "worked"
        : "waiting";
  return { phones, vmic: mic };
}
