// The voice sample recorder's pieces: the reading scripts, the reading
// follower driven by levels alone, and the quality analysis of a sample.
import { describe, expect, it } from "vitest";
import { ENGINE_LANGUAGES } from "../../../../src/features/engine";
import { splitSentences } from "../../../../src/features/calibration";
import {
  READING_SCRIPTS,
  ReadingFollower,
  analyse,
  gradeQuality,
  readServerQuality,
  readingUnits,
  wavSamples,
} from "../../../../src/features/recorder";
import { integratedLoudness } from "../../../../src/features/recorder/quality";
import { linesOf, scrollLine } from "../../../../src/features/recorder/ReadingView";

describe("reading scripts", () => {
  it("one per language of the table, of the length and sentences a reading needs", () => {
    expect(Object.keys(READING_SCRIPTS).sort()).toEqual([...ENGINE_LANGUAGES].sort());
    for (const [lang, text] of Object.entries(READING_SCRIPTS)) {
      const n = [...text].length;
      const [lo, hi] = ["zh", "ja", "ko"].includes(lang) ? [240, 330] : [550, 750];
      expect(n, lang).toBeGreaterThanOrEqual(lo);
      expect(n, lang).toBeLessThanOrEqual(hi);
      const sentences = splitSentences(text);
      expect(sentences.length, lang).toBeGreaterThanOrEqual(8);
      expect(sentences.length, lang).toBeLessThanOrEqual(12);
      // Each written for its language: no two scripts share a sentence.
      for (const [other, t] of Object.entries(READING_SCRIPTS))
        if (other !== lang) expect(t.includes(sentences[1]!), `${lang} in ${other}`).toBe(false);
    }
  });
});

/** Feeds `ms` of one level in 50 ms steps. */
function feed(f: ReadingFollower, db: number, ms: number) {
  for (let t = 0; t < ms; t += 50) f.feed(db, 50);
}

describe("reading follower", () => {
  it("lights Chinese and Japanese character by character, other languages word by word", () => {
    expect(readingUnits("你好，世界。", "zh")).toEqual(["你", "好，", "世", "界。"]);
    expect(readingUnits("こんにちは。", "ja").length).toBe(5);
    expect(readingUnits("Hello big world.", "en")).toEqual(["Hello ", "big ", "world."]);
  });

  it("moves only while the voice stands above the room's floor, and never past a pause before it is heard", () => {
    const text = READING_SCRIPTS.en!;
    const f = new ReadingFollower(text, "en");
    feed(f, -60, 2000); // the room
    expect(f.lit).toBe(0);
    feed(f, -25, 1200); // reading
    const after = f.lit;
    expect(after).toBeGreaterThan(0);
    // "Hi, how are you?" ends at the first bound: the estimate holds there while the voice goes on.
    expect(f.position).toBeLessThanOrEqual(f.bounds[1]!);
    feed(f, -60, 300);
    expect(f.lit).toBeGreaterThanOrEqual(after);
  });

  it("a pause of 1.2 s with at most 4 s of reading left lights the whole script", () => {
    const f = new ReadingFollower(READING_SCRIPTS.en!, "en", 0.85);
    // More than 4 s of reading left: a pause changes nothing.
    feed(f, -60, 2600);
    expect(f.done).toBe(false);
    feed(f, -25, 4000);
    expect(f.done).toBe(false);
    // Now less is left: the pause means the reader finished.
    feed(f, -60, 1300);
    feed(f, -60, 3000); // the glide to the end
    expect(f.done).toBe(true);
    expect(f.lit).toBe(f.units.length);
  });

  it("lands a turn on the punctuation that fits what was read", () => {
    const text = "One two three four, five six seven eight. Nine ten eleven twelve, thirteen fourteen.";
    const f = new ReadingFollower(text, "en");
    feed(f, -60, 2600);
    // About 1.3 s of reading at 12.6 letters a second reaches past the first comma (15 letters).
    feed(f, -25, 1300);
    feed(f, -60, 400);
    expect(f.position).toBe(f.bounds[0]);
  });
});

describe("reading view lines", () => {
  it("finds lines from the units' tops and keeps the reading line second, never past the last three", () => {
    expect(linesOf([0, 0, 1, 22, 22, 45])).toEqual([0, 0, 0, 1, 1, 2]);
    expect(scrollLine(0, 9)).toBe(0);
    expect(scrollLine(1, 9)).toBe(0);
    expect(scrollLine(4, 9)).toBe(3);
    expect(scrollLine(9, 9)).toBe(7);
  });
});

const RATE = 16000;
/** `seconds` of a voice-like tone switching on and off every 400 ms over noise of `noise` amplitude. */
function sample(seconds: number, voice: number, noise: number, seed = 1): Float32Array {
  const out = new Float32Array(Math.round(seconds * RATE));
  let s = seed;
  const rnd = () => ((s = (s * 16807) % 2147483647) / 2147483647) * 2 - 1;
  for (let i = 0; i < out.length; i++) {
    const on = Math.floor(i / (0.4 * RATE)) % 3 !== 2;
    out[i] = (on ? voice * Math.sin((2 * Math.PI * 220 * i) / RATE) : 0) + noise * rnd();
  }
  return out;
}

describe("quality", () => {
  it.each<[string, number, string, string[]]>([
    ["25 dB, no echo or clipping, -30 LUFS, 25 s of speech", 25, "good", []],
    ["15 dB", 15, "fair", ["noisy"]],
    ["10 dB", 10, "poor", ["noisy"]],
  ])("%s grades by its measures", (_n, snrDb, grade, issues) => {
    expect(gradeQuality({ snrDb, echo: 0, clippingPct: 0, lufs: -30, speechS: 25 })).toEqual({ grade, issues });
  });

  it("an echo, clipping, a quiet voice and too little speech each add their issue", () => {
    expect(gradeQuality({ snrDb: 30, echo: 0.5, clippingPct: 0.1, lufs: -40, speechS: 10 })).toEqual({
      grade: "fair",
      issues: ["echo", "clipping", "too_quiet", "too_short"],
    });
    expect(gradeQuality({ snrDb: 30, echo: 0.8, clippingPct: 0, lufs: null, speechS: 25 }).grade).toBe("poor");
    expect(gradeQuality({ snrDb: 30, echo: 0, clippingPct: 0.6, lufs: -30, speechS: 25 }).grade).toBe("poor");
  });

  it("measures a sample: the voice above the noise, the speech time and loudness", () => {
    const q = analyse(sample(30, 0.3, 0.003), RATE);
    expect(q.durationS).toBe(30);
    expect(q.snrDb).toBeGreaterThan(35);
    expect(q.speechS).toBeGreaterThan(18);
    expect(q.speechS).toBeLessThan(24);
    expect(q.clippingPct).toBe(0);
    expect(q.lufs).not.toBeNull();
    expect(q.lufs!).toBeGreaterThan(-25);
    expect(q.lufs!).toBeLessThan(-10);
    // A noisy room: the same voice, far more noise.
    expect(analyse(sample(30, 0.3, 0.2), RATE).issues).toContain("noisy");
  });

  it("a sample under half a second is poor and too short; a clipped one is counted", () => {
    expect(analyse(new Float32Array(RATE * 0.4), RATE)).toMatchObject({
      grade: "poor",
      issues: ["too_short"],
      durationS: 0.4,
      lufs: null,
    });
    const loud = sample(5, 1.2, 0).map((v) => Math.max(-1, Math.min(1, v)));
    expect(analyse(loud, RATE).clippingPct).toBeGreaterThan(0.5);
  });

  it("loudness of a full-scale 1 kHz sine is about -3 LUFS; silence has none", () => {
    const sine = new Float32Array(RATE * 3).map((_, i) => Math.sin((2 * Math.PI * 1000 * i) / RATE));
    expect(integratedLoudness(sine, RATE)!).toBeCloseTo(-3.01, 0);
    expect(integratedLoudness(new Float32Array(RATE * 3), RATE)).toBeNull();
    expect(integratedLoudness(new Float32Array(100), RATE)).toBeNull();
  });

  it("reads 16-bit WAV files (channels averaged) and the web application's reading", () => {
    const wav = new Uint8Array(44 + 8);
    const v = new DataView(wav.buffer);
    [..."RIFF"].forEach((c, i) => v.setUint8(i, c.charCodeAt(0)));
    [..."WAVEfmt "].forEach((c, i) => v.setUint8(8 + i, c.charCodeAt(0)));
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 2, true);
    v.setUint32(24, 24000, true);
    v.setUint16(34, 16, true);
    [..."data"].forEach((c, i) => v.setUint8(36 + i, c.charCodeAt(0)));
    v.setUint32(40, 8, true);
    v.setInt16(44, 16384, true);
    v.setInt16(46, 0, true);
    v.setInt16(48, -32768, true);
    v.setInt16(50, -32768, true);
    const got = wavSamples(wav)!;
    expect(got.rate).toBe(24000);
    expect([...got.samples]).toEqual([0.25, -1]);
    expect(wavSamples(new Uint8Array(20))).toBeNull();

    expect(
      readServerQuality({ grade: "great", snr_db: 21.5, lufs: "x", issues: ["noisy", "bogus", "echo"], speech_s: 31 }),
    ).toEqual({
      grade: "fair",
      snrDb: 21.5,
      echo: 0,
      echoMs: 0,
      clippingPct: 0,
      speechS: 31,
      durationS: 0,
      lufs: null,
      issues: ["noisy", "echo"],
    });
    expect(readServerQuality(null)).toBeNull();
  });
});
