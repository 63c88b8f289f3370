// The reading calibration's script: the phrase prompts of the language, then
// sentences cut from its reading text; and the extra sentences added when the
// script ran out before there was enough good speech.
import { readingScript } from "../recorder";
import { CALIB_PHRASES, PROMPT_ORDER, PT_READING_SENTENCES } from "./phrases";

export type ScriptKind = "statement" | "question" | "read";
export interface ScriptItem {
  kind: ScriptKind;
  text: string;
}

const END = ".!?。！？।؟";
const SENTENCE = new RegExp(`[^${END}]+[${END}]+["»”]?`, "gu");

/** The sentences of a text: runs ending in end marks, trimmed, at least 8 characters; no end mark: the whole text. */
export function splitSentences(text: string): string[] {
  const t = text.trim();
  if (!t) return [];
  if (![...END].some((m) => t.includes(m))) return [t];
  return (t.match(SENTENCE) ?? []).map((s) => s.trim()).filter((s) => [...s].length >= 8);
}

const read = (text: string): ScriptItem => ({ kind: "read", text });

export function hasPhrasePairs(lang: string): boolean {
  return lang in CALIB_PHRASES;
}

export function calibrationScript(lang: string): ScriptItem[] {
  const pairs = CALIB_PHRASES[lang];
  const items: ScriptItem[] = [];
  if (pairs) {
    for (const [n, kind] of PROMPT_ORDER) items.push({ kind, text: pairs[n]![kind === "statement" ? 0 : 1] });
  }
  if (lang === "pt") items.push(...PT_READING_SENTENCES.map(read));
  else
    items.push(
      ...splitSentences(readingScript(lang))
        .slice(0, pairs ? 6 : 10)
        .map(read),
    );
  return items;
}

/** Up to max(3, n) further sentences to read that the script (the language's own by default) does not hold yet. */
export function extraSentences(
  lang: string,
  n: number,
  script: readonly ScriptItem[] = calibrationScript(lang),
): ScriptItem[] {
  const pool =
    lang === "pt"
      ? [...PT_READING_SENTENCES, ...splitSentences(readingScript("pt"))]
      : splitSentences(readingScript(lang));
  const used = new Set(script.map((i) => i.text));
  return pool
    .filter((s) => !used.has(s))
    .slice(0, Math.max(3, n))
    .map(read);
}
