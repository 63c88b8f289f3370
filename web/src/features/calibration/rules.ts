// When a take of the reading calibration ends, where "Next" goes, and how much
// good speech the takes hold.
import type { CalibTake } from "../../platform/types";

export const calibLimits = Object.freeze({
  pollMs: 100,
  /** Voice heard before a pause can end the take. */
  voicedMs: 450,
  /** The pause that ends a take once enough voice was heard. */
  silenceMs: 900,
  /** A take ends, forced, at this length. */
  takeLimitS: 25,
  /** Good speech a voice needs. */
  minGoodS: 30,
  /** Good speech at which the calibration finishes by itself. */
  enoughGoodS: 120,
  extraCount: 3,
});
const L = calibLimits;

/** Watches one take in steps of the status poll. */
export class TakeWatch {
  voicedMs = 0;
  silenceMs = 0;

  /** "end" when the reader paused after reading, "forced" at the length limit, else nothing. */
  tick(voice: boolean, elapsedS: number): "end" | "forced" | null {
    if (voice) {
      this.voicedMs += L.pollMs;
      this.silenceMs = 0;
    } else if (this.voicedMs >= L.voicedMs) {
      this.silenceMs += L.pollMs;
      if (this.silenceMs >= L.silenceMs) return "end";
    }
    return elapsedS >= L.takeLimitS ? "forced" : null;
  }
}

/** Seconds of speech in the takes judged good. */
export function goodSpeech(takes: Readonly<Record<number, Pick<CalibTake, "verdict" | "speechS">>>): number {
  let s = 0;
  for (const t of Object.values(takes)) if (t.verdict === "good") s += t.speechS;
  return s;
}

export type NextMove = { kind: "end" } | { kind: "go"; idx: number } | { kind: "extend" } | { kind: "finish" };

/** What "Next" does: end the take being recorded, go on, add sentences, or finish. */
export function nextMove(p: { listening: boolean; index: number; length: number; good: number }): NextMove {
  if (p.listening) return { kind: "end" };
  if (p.index + 1 < p.length) return { kind: "go", idx: p.index + 1 };
  return p.good < L.minGoodS ? { kind: "extend" } : { kind: "finish" };
}

/** What a key does while a sentence is read; the modifier keys, a held key and a key typed into a field do nothing. */
export type CalibKey = "next" | "back" | "redo" | "play";

export function calibKey(
  e: Pick<KeyboardEvent, "key" | "altKey" | "ctrlKey" | "metaKey" | "repeat">,
  typing: boolean,
  judged: boolean,
): CalibKey | null {
  if (e.altKey || e.ctrlKey || e.metaKey || e.repeat || typing) return null;
  if (e.key === "Enter") return "next";
  if (e.key === "ArrowLeft") return "back";
  // Reading again and listening act on a take, once there is one.
  if (!judged) return null;
  if (e.key === "r" || e.key === "R") return "redo";
  return e.key === " " ? "play" : null;
}

/** Seconds of good speech still missing, rounded up. */
export const missingSeconds = (good: number) => Math.max(0, Math.ceil(L.minGoodS - good));

// ---- previews outside the application --------------------------------------

/** A take judged by the query's "take", with fixed levels. */
export function previewTake(idx: number, kind: string | null): CalibTake {
  const verdicts = ["low", "hot", "noise", "cutEnd", "none"] as const;
  const verdict = (verdicts as readonly string[]).includes(kind ?? "") ? (kind as CalibTake["verdict"]) : "good";
  const blocksDb = Array.from({ length: 26 }, (_, i) => (i < 2 || i > 23 ? -58 : -30 + 8 * Math.sin(i / 2.5) ** 2));
  return {
    idx,
    durationS: 2.6,
    speechS: verdict === "none" ? 0.2 : 2.2,
    voiceDb: -24,
    noiseDb: -58,
    verdict,
    blocksDb,
  };
}

/** The preview microphone at `ms` into a take: voice between 300 and 2,700 ms. */
export function previewStatus(ms: number): { voice: boolean; levelDb: number; peakDb: number; elapsedS: number } {
  const voice = ms >= 300 && ms <= 2700;
  const levelDb = voice ? -30 + 10 * Math.abs(Math.sin(ms / 90) * Math.sin(ms / 260)) : -60 + Math.sin(ms / 40);
  return { voice, levelDb, peakDb: levelDb + 7, elapsedS: ms / 1000 };
}

/** A silent 8 kHz WAV of 1.4 × the good speech (at least 1 s). */
export function previewWav(goodS: number): Uint8Array {
  const rate = 8000;
  const n = Math.round(Math.max(1, goodS * 1.4) * rate);
  const out = new Uint8Array(44 + n * 2);
  const v = new DataView(out.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  v.setUint32(4, 36 + n * 2, true);
  text(8, "WAVE");
  text(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, "data");
  v.setUint32(40, n * 2, true);
  return out;
}
