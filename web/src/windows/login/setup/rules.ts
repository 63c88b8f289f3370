// Rules of the first-run setup: its steps, when the sound step holds the user
// back, which languages it starts from, how language names sit inside
// sentences and whether the sound comes from speakers (the first
// translation's moves are ./firstTranslation's).
import type { TextKey } from "../../../platform/i18n/texts";
import { isListedLanguage, chooseTargetLanguage } from "../../../features/engine";

export const TOTAL_STEPS = 5;

/** Each step's heading and the line under it. */
export const SETUP_STEPS: Readonly<Record<number, { title: TextKey; lede?: TextKey }>> = {
  1: { title: "onb.lang.title", lede: "onb.lang.lede" },
  2: { title: "onb.sound.title", lede: "onb.sound.lede" },
  3: { title: "onb.voice.title", lede: "onb.voice.lede" },
  4: { title: "onb.test.title" },
  5: { title: "onb.call.title" },
};

/** A step asked for, kept within the set-up's. */
export const clampStep = (n: number) => Math.min(TOTAL_STEPS, Math.max(1, n));

/**
 * Whether the virtual microphone is ready: its status's word in the
 * application (null until the first status), the query's outside it.
 */
export function virtualMicReady(p: { inShell: boolean; micReady: boolean | null; query: string }): boolean | null {
  if (!p.inShell) return new URLSearchParams(p.query).get("sound") !== "nodriver";
  return p.micReady;
}

/**
 * Whether Continue waits on the sound step. On Linux a missing virtual
 * microphone never holds the user back, but the step waits for its first
 * status; elsewhere a missing one holds it.
 */
export function soundStepBlocked(p: {
  step: number;
  inShell: boolean;
  linux: boolean;
  statusKnown: boolean;
  ready: boolean | null;
}): boolean {
  if (p.step !== 2 || !p.inShell) return false;
  return p.linux ? !p.statusKnown : p.ready !== true;
}

/**
 * The line under a step's heading. The languages step says they came from the
 * system only when the system names a language we translate: a locale with no
 * language (C, POSIX, C.UTF-8) or one outside the table leaves the defaults.
 */
export function stepLede(step: number, systemLang: string | null | undefined): TextKey | undefined {
  const lede = SETUP_STEPS[step]?.lede;
  if (lede === "onb.lang.lede" && !isListedLanguage((systemLang ?? "").trim())) return "onb.lang.lede.choose";
  return lede;
}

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
