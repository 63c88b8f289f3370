// The automatic call voice step by step: when call speech counts as the room's,
// and when the call gets the translated or the original voice.
import { describe, expect, it } from "vitest";
import { initialCallVoice, stepCallVoice, type CallVoiceAuto } from "../../../../src/features/meetings/sala/callVoice";

/** Runs 500 ms steps from t0 with the input each step gives. */
function run(
  steps: number,
  input: (t: number) => { callSpeech: boolean; room: boolean },
  from?: CallVoiceAuto,
  t0 = 0,
) {
  let s = from ?? initialCallVoice(t0);
  for (let i = 1; i <= steps; i++) {
    const t = t0 + i * 500;
    const x = input(t);
    s = stepCallVoice(s, { now: t, callSpeech: x.callSpeech, someoneSpeaking: x.room, roomVoicePlaying: false });
  }
  return s;
}

describe("stepCallVoice", () => {
  it("a room voice 1.4 s before call speech still explains it; 1.6 s before does not", () => {
    const at = (ago: number) => {
      const s0 = { ...initialCallVoice(0), lastOwnedAt: 10_000 - ago };
      return stepCallVoice(s0, { now: 10_000, callSpeech: true, someoneSpeaking: false, roomVoicePlaying: false });
    };
    expect(at(1400).unownedSince).toBeNull();
    expect(at(1400).cleanSince).toBe(10_000);
    expect(at(1600).unownedSince).toBe(10_000);
  });

  it("unexplained speech for 1.9 s changes nothing, for 2 s switches to translated (unowned)", () => {
    const start = { ...initialCallVoice(0), mode: "original" as const };
    const s = stepCallVoice(start, { now: 5000, callSpeech: true, someoneSpeaking: false, roomVoicePlaying: false });
    const at19 = stepCallVoice(s, { now: 6900, callSpeech: true, someoneSpeaking: false, roomVoicePlaying: false });
    expect(at19).toMatchObject({ mode: "original", reason: "default", unownedSince: 5000 });
    const at20 = stepCallVoice(s, { now: 7000, callSpeech: true, someoneSpeaking: false, roomVoicePlaying: false });
    expect(at20).toMatchObject({ mode: "translated", reason: "unowned", cleanSince: null });
  });

  it("explained speech for 120 s turns the voice original; silence in between keeps the count", () => {
    // The first explained speech at 500 ms; the switch 120 s later, at step 241.
    const s = run(241, (t) => ({ callSpeech: t % 2000 !== 0, room: true }));
    expect(s).toMatchObject({ mode: "original", reason: "default", cleanSince: 500 });
    expect(run(240, () => ({ callSpeech: true, room: true })).mode).toBe("translated");
  });

  it("unexplained speech after a clean stretch starts the count again", () => {
    const clean = run(100, () => ({ callSpeech: true, room: true }));
    expect(clean.cleanSince).toBe(500);
    const later = run(10, () => ({ callSpeech: true, room: false }), clean, 50_000);
    expect(later).toMatchObject({ mode: "translated", reason: "unowned", cleanSince: null });
  });
});
