// Rules of the first-run setup: which languages it starts from, how language
// names sit inside sentences, whether the sound comes from speakers, and the
// first test's moves.
import { isListedLanguage } from "../../../features/engine/languages";
import { chooseTargetLanguage } from "../../../features/engine/languages";
import type { BarEngineState } from "../../../features/engine/readiness";
import type { Sentence } from "../../../features/engine/engineStore";

/** The language the user speaks: the setting, else the system's when the table has it, else "pt". */
export function ownLanguage(myLang: unknown, systemLang: string | null | undefined): string {
  const mine = typeof myLang === "string" ? myLang.trim() : "";
  if (mine) return mine;
  const sys = (systemLang ?? "").trim();
  return isListedLanguage(sys) ? sys : "pt";
}

/** The language the call hears: the setting when usable, else the sensible opposite of the own one. */
export function otherLanguage(targetLang: unknown, own: string): string {
  return chooseTargetLanguage(own, typeof targetLang === "string" ? targetLang : "", isListedLanguage);
}

const LOWER_IN_SENTENCE = new Set(["pt-BR", "es", "fr", "it", "pl", "ru"]);

/** A language's name inside a sentence: without a bracketed tail, lower-cased where the locale writes it so. */
export function nameInSentence(name: string, locale: string): string {
  const bare = name.replace(/\s*\([^)]*\)\s*$/u, "").trim();
  return LOWER_IN_SENTENCE.has(locale) ? bare.toLocaleLowerCase(locale) : bare;
}

const SPEAKER_WORDS = [
  "speaker",
  "alto-falante",
  "altifalante",
  "altavoz",
  "haut-parleur",
  "lautsprecher",
  "altoparlante",
  "luidspreker",
  "głośnik",
  "hoparlör",
  "динамик",
  "スピーカー",
  "扬声器",
  "揚聲器",
  "스피커",
  "ध्वनि",
  "مكبر",
];
const HEADPHONE_WORDS = [
  "headphone",
  "headset",
  "earphone",
  "earbud",
  "fone",
  "auricular",
  "casque",
  "kopfhörer",
  "cuffie",
  "hoofdtelefoon",
  "słuchawk",
  "kulaklık",
  "наушник",
  "ヘッド",
  "耳机",
  "헤드",
  "airpods",
  "buds",
  "wh-",
  "wf-",
];

/** The output's name says speakers and not headphones. */
export function soundsLikeSpeakers(name: string): boolean {
  const n = name.toLocaleLowerCase();
  return SPEAKER_WORDS.some((w) => n.includes(w)) && !HEADPHONE_WORDS.some((w) => n.includes(w));
}

/** Two letters for the bar drawing: from the name, else the e-mail, upper-cased. */
export function userInitials(name: string | null | undefined, email: string | null | undefined): string {
  const from = (name ?? "").trim() || (email ?? "").trim();
  return [...from].slice(0, 2).join("").toLocaleUpperCase();
}

// ---- the first test ---------------------------------------------------------

export type TestState = "ready" | "prep" | "speak" | "play" | "heard" | "miss" | "fail";

export const firstTestLimits = Object.freeze({
  prepMs: 20_000,
  statusPollMs: 200,
  quietAfterMs: 500,
  noVoiceMs: 8_000,
});

/**
 * Where the test goes on an engine change while it waits for the engine or the
 * speaker. `staleError`: the engine still reports the error it had before this
 * test started it (an earlier run's), which says nothing about this test.
 */
export function testOnEngine(
  state: TestState,
  e: { status: string; bar: BarEngineState; staleError?: boolean },
): { to: TestState; noSpeech?: boolean; error?: boolean } | null {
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
