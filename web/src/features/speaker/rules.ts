// Rules of the speaker enrolment: the microphone's name as the user knows it,
// when a recording of the sentence has enough voice and when it ends.

/**
 * A device name as people know it (the one rule of every view that shows one):
 * the name inside trailing parentheses, without a leading "12- " or "3-" index
 * that some systems add; the trimmed name when that leaves nothing.
 */
export function cleanDeviceName(name: string | null | undefined): string {
  const t = (name ?? "").trim();
  if (!t) return "";
  const inner = /\(([^()]*)\)\s*$/u.exec(t);
  let out = inner ? inner[1]! : t;
  out = out.replace(/^\d+-\s*/u, "").trim();
  return out || t;
}

export const enrolLimits = Object.freeze({
  pollMs: 100,
  maxS: 12,
  minS: 3,
  minVoiceMs: 4000,
  /** Voice heard before pauses count. */
  voicedMs: 1500,
  /** The pause that ends a recording with enough voice. */
  pauseMs: 1200,
});
const L = enrolLimits;

/** Watches the recording in steps of the status poll. */
export class EnrolWatch {
  voiceMs = 0;
  silenceMs = 0;

  /** Whether the recording is finished after this tick. */
  tick(voice: boolean, elapsedS: number): boolean {
    if (voice) {
      this.voiceMs += L.pollMs;
      this.silenceMs = 0;
    } else if (this.voiceMs >= L.voicedMs) {
      this.silenceMs += L.pollMs;
      if (this.silenceMs >= L.pauseMs && elapsedS >= L.minS && this.voiceMs >= L.minVoiceMs) return true;
    }
    return elapsedS >= L.maxS;
  }
}

/** A finished recording too short to enrol: under 3 s, or under 4 s of voice. */
export const tooShortToEnrol = (durationS: number, voiceMs: number) => durationS < L.minS || voiceMs < L.minVoiceMs;
