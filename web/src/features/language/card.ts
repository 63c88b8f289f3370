// The language card's rules: the other languages the user may name (at most
// three), the languages offered for them, and the page the next opening of the
// card starts on.
import type { ReactNode } from "react";
import type { SettingsChange } from "../settings";
import type { Account } from "../account";

/** The rooms' sixteen languages, in the order the card offers them for "the other person speaks". */
export const OTHER_LANGUAGES = [
  "pt",
  "en",
  "es",
  "fr",
  "de",
  "it",
  "nl",
  "pl",
  "tr",
  "ru",
  "ja",
  "zh",
  "ko",
  "hi",
  "id",
  "ar",
] as const;

export const OTHER_LANGUAGES_MAX = 3;

/** Trimmed, without "auto", the own language, empties and repeats; the first three. */
export function cleanOtherLanguages(list: readonly unknown[] | null | undefined, own: string): string[] {
  const out: string[] = [];
  for (const v of list ?? []) {
    const c = typeof v === "string" ? v.trim() : "";
    if (!c || c === "auto" || c === own || out.includes(c)) continue;
    out.push(c);
  }
  return out.slice(0, OTHER_LANGUAGES_MAX);
}

/** "auto" empties the list; a listed code goes; a fourth is refused with "full". */
export function toggleOtherLanguage(list: readonly string[], code: string): string[] | "full" {
  if (code === "auto") return [];
  if (list.includes(code)) return list.filter((c) => c !== code);
  if (list.length >= OTHER_LANGUAGES_MAX) return "full";
  return [...list, code];
}

export type LangCardPage = "home" | "mine" | "target" | "other" | "voice" | "onlyme";

let requested: LangCardPage | null = null;

/** The page the next opening of the card starts on (until the card has mounted). */
export function setLangCardPage(page: LangCardPage): void {
  requested = page;
}

/**
 * The requested page, read as often as the card renders before it mounts: a
 * render that React throws away (the card's code or a child still loading)
 * reads it again. The mounted card forgets it with `forgetLangCardPage`.
 */
export function requestedLangCardPage(): LangCardPage {
  return requested ?? "home";
}

export function forgetLangCardPage(): void {
  requested = null;
}

/** Both languages share their primary subtag: the same language of another country. */
export const sameLanguage = (a: string, b: string): boolean =>
  a.split("-", 1)[0]!.toLowerCase() === b.split("-", 1)[0]!.toLowerCase();

// ---- what the bar hands the card ----------------------------------------------

export interface LanguageCardProps {
  update: (c: SettingsChange) => void;
  mine: string;
  target: string;
  otherLangs: readonly unknown[];
  voiceMode: string;
  /** The bar's voice-mode switch (it restarts a running translation). */
  onVoiceMode: (mode: "translated" | "original") => void;
  onClose: () => void;
  account: Account;
  inMeeting: boolean;
  /** The "Only my voice" section and its page, when the speaker filter offers them. */
  onlyMe?: OnlyMeSlot | null;
}

/** What the card lends the "Only my voice" section and page to move between its pages. */
export interface OnlyMeSlot {
  /** The section on the home page; `open` shows the "onlyme" page. */
  section: (open: () => void) => ReactNode;
  /** The "onlyme" page; `back` returns to the home page, `close` closes the card. */
  page: (nav: { backLabel: string; back: () => void; close: () => void }) => ReactNode;
}
