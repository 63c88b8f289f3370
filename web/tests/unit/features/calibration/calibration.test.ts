// The reading calibration's script and end rules: phrase tables and reading
// texts in every language, the sentence split, the extra sentences, when a
// take ends and where "Next" goes.
import { describe, expect, it } from "vitest";
import {
  CALIB_PHRASES,
  calibrationScript,
  extraSentences,
  nextMove,
  PROMPT_ORDER,
  PT_READING_SENTENCES,
  splitSentences,
  TakeWatch,
} from "../../../../src/features/calibration";
import { calibKey, goodSpeech } from "../../../../src/features/calibration/rules";

const SIXTEEN = ["pt", "en", "es", "fr", "de", "it", "nl", "pl", "tr", "ru", "ja", "zh", "ko", "hi", "id", "ar"];

describe("phrase tables", () => {
  it("hold six statement/question pairs in each of the sixteen languages, each in its own words", () => {
    expect(Object.keys(CALIB_PHRASES).sort()).toEqual([...SIXTEEN].sort());
    const english = new Set(CALIB_PHRASES.en!.flat());
    for (const lang of SIXTEEN) {
      const pairs = CALIB_PHRASES[lang]!;
      expect(pairs, lang).toHaveLength(6);
      for (const [statement, question] of pairs) {
        expect(statement, lang).not.toBe(question);
        // A question ends as one in the language's script.
        expect(question, lang).toMatch(/[?？؟]$/u);
        expect(statement, lang).not.toMatch(/[?？؟]$/u);
        if (lang !== "en") expect(english.has(statement) || english.has(question), `${lang}: ${statement}`).toBe(false);
      }
      // No two pairs alike.
      expect(new Set(pairs.map(([s]) => s)).size, lang).toBe(6);
    }
    // Each language's own question form: inverted mark, question particles, the Arabic mark.
    expect(CALIB_PHRASES.es![0]![1]).toMatch(/^¿/);
    expect(CALIB_PHRASES.tr![2]![1]).toMatch(/ mı\?$/);
    expect(CALIB_PHRASES.ja![0]![1]).toMatch(/か？$/);
    expect(CALIB_PHRASES.zh![0]![1]).toMatch(/吗？$/);
    expect(CALIB_PHRASES.ar![0]![1]).toMatch(/^هل .*؟$/u);
  });

  it("prompt each pair once as a statement and once as a question", () => {
    const seen = new Set(PROMPT_ORDER.map(([n, form]) => `${n}:${form}`));
    expect(seen.size).toBe(12);
  });
});

describe("sentence split", () => {
  it.each([
    ["Hello there. How are you? Fine!", ["Hello there.", "How are you?", "Fine!"]],
    ["Short. This one is long enough.", ["This one is long enough."]],
    ['He said "go now." Then he left quickly.', ['He said "go now."', "Then he left quickly."]],
    ["你好，最近怎么样？我正在录这段样本。", ["你好，最近怎么样？", "我正在录这段样本。"]],
    ["यह पहला वाक्य है। यह दूसरा वाक्य है।", ["यह पहला वाक्य है।", "यह दूसरा वाक्य है।"]],
    ["no end mark at all here", ["no end mark at all here"]],
    ["Wait... what happened?! Nothing.", ["Wait...", "what happened?!", "Nothing."]],
  ])("%j", (text, want) => {
    expect(splitSentences(text)).toEqual(want.filter((s) => [...s].length >= 8));
  });
});

describe("script", () => {
  it("for a language with pairs: twelve prompts, then six reading sentences", () => {
    const s = calibrationScript("ko");
    expect(s).toHaveLength(18);
    expect(s.slice(0, 12).map((i) => i.kind)).toEqual(PROMPT_ORDER.map(([, form]) => form));
    expect(s[0]!.text).toBe(CALIB_PHRASES.ko![0]![0]);
    expect(s[11]!.text).toBe(CALIB_PHRASES.ko![0]![1]);
    expect(s.slice(12).every((i) => i.kind === "read")).toBe(true);
  });

  it("for one without pairs: ten reading sentences only; Portuguese reads its six sentences", () => {
    const sv = calibrationScript("sv");
    expect(sv).toHaveLength(10);
    expect(sv.every((i) => i.kind === "read")).toBe(true);
    expect(
      calibrationScript("pt")
        .slice(12)
        .map((i) => i.text),
    ).toEqual(PT_READING_SENTENCES);
  });

  it("adds sentences the script does not hold yet, at least three", () => {
    const base = calibrationScript("en");
    const more = extraSentences("en", 1, base);
    expect(more.length).toBeGreaterThan(0);
    expect(more.length).toBeLessThanOrEqual(3);
    for (const m of more) expect(base.some((b) => b.text === m.text)).toBe(false);
    // Portuguese draws from its reading text after the six sentences.
    const pt = calibrationScript("pt");
    const ptMore = extraSentences("pt", 3, pt);
    expect(ptMore).toHaveLength(3);
    expect(ptMore[0]!.text).toBe("Oi, tudo bem?");
    // Once a script holds them, the next call goes further.
    const again = extraSentences("pt", 3, [...pt, ...ptMore]);
    expect(again.map((i) => i.text)).not.toContain(ptMore[0]!.text);
  });
});

describe("when a take ends", () => {
  /** Feeds 100 ms steps of voice (1) and silence (0); the step at which the watch answered, and what. */
  function run(pattern: string, elapsedFrom = 0): [number, string] | null {
    const w = new TakeWatch();
    for (let i = 0; i < pattern.length; i++) {
      const r = w.tick(pattern[i] === "1", elapsedFrom + (i + 1) * 0.1);
      if (r) return [i + 1, r];
    }
    return null;
  }

  it.each<[string, string, number, [number, string] | null]>([
    ["silence before any voice never ends it", "0".repeat(100), 0, null],
    ["400 ms of voice is not enough to end on a pause", "1111" + "0".repeat(40), 0, null],
    ["450 ms of voice, then 900 ms of silence", "11111" + "0".repeat(9), 0, [14, "end"]],
    ["a voice after a short pause restarts the silence", "11111" + "00000" + "1" + "0".repeat(9), 0, [20, "end"]],
    ["at 25 s the take ends forced", "1", 24.9, [1, "forced"]],
  ])("%s", (_name, pattern, from, want) => {
    expect(run(pattern, from)).toEqual(want);
  });

  it("moves on, adds sentences or finishes by the good speech", () => {
    expect(nextMove({ listening: true, index: 3, length: 18, good: 50 })).toEqual({ kind: "end" });
    expect(nextMove({ listening: false, index: 3, length: 18, good: 0 })).toEqual({ kind: "go", idx: 4 });
    expect(nextMove({ listening: false, index: 17, length: 18, good: 25 })).toEqual({ kind: "extend" });
    expect(nextMove({ listening: false, index: 17, length: 18, good: 30 })).toEqual({ kind: "finish" });
    expect(
      goodSpeech({
        0: { verdict: "good", speechS: 2 },
        1: { verdict: "noise", speechS: 9 },
        2: { verdict: "good", speechS: 1.5 },
      }),
    ).toBe(3.5);
  });
});

describe("keys while reading", () => {
  const key = (k: string, more: Partial<KeyboardEvent> = {}) => ({
    key: k,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    repeat: false,
    ...more,
  });
  it.each<[string, ReturnType<typeof key>, boolean, boolean, string | null]>([
    ["Enter goes on, listening or not", key("Enter"), false, false, "next"],
    ["ArrowLeft goes back", key("ArrowLeft"), false, true, "back"],
    ["R reads again once judged", key("R"), false, true, "redo"],
    ["r as well", key("r"), false, true, "redo"],
    ["Space plays once judged", key(" "), false, true, "play"],
    ["R does nothing while listening", key("r"), false, false, null],
    ["Space does nothing while listening", key(" "), false, false, null],
    ["a key typed into a field is the field's", key("Enter"), true, true, null],
    ["with Ctrl held", key("Enter", { ctrlKey: true }), false, true, null],
    ["with Alt held", key("ArrowLeft", { altKey: true }), false, true, null],
    ["with Meta held", key("r", { metaKey: true }), false, true, null],
    ["a held key repeating", key("Enter", { repeat: true }), false, true, null],
    ["any other key", key("n"), false, true, null],
  ])("%s", (_name, e, typing, judged, want) => {
    expect(calibKey(e, typing, judged)).toBe(want);
  });
});
