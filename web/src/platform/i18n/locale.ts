// Interface locales: which one a page uses, its writing direction, and the
// text lookup with {name} placeholders.
import { createStore } from "../store";
import { hasWholeTexts, loadTexts, tableOf, uiLocales, type TextKey, type UiLocale } from "./texts";

export { uiLocales, type UiLocale };

/** Each locale's name in its own language; does not follow the current locale. */
export const uiLocaleTitles: Readonly<Record<UiLocale, string>> = {
  "pt-BR": "Português (Brasil)",
  "en-US": "English (US)",
  es: "Español",
  fr: "Français",
  de: "Deutsch",
  it: "Italiano",
  nl: "Nederlands",
  pl: "Polski",
  tr: "Türkçe",
  ru: "Русский",
  ja: "日本語",
  "zh-Hans": "简体中文",
  ko: "한국어",
  hi: "हिन्दी",
  id: "Bahasa Indonesia",
  ar: "العربية",
};

export const fallbackLocale: UiLocale = "en-US";
const rtlLocales: ReadonlySet<string> = new Set(["ar"]);

// Primary language subtag → interface locale.
const subtagLocale: Readonly<Record<string, UiLocale>> = {
  pt: "pt-BR",
  en: "en-US",
  zh: "zh-Hans",
  in: "id",
  es: "es",
  fr: "fr",
  de: "de",
  it: "it",
  nl: "nl",
  pl: "pl",
  tr: "tr",
  ru: "ru",
  ja: "ja",
  ko: "ko",
  hi: "hi",
  id: "id",
  ar: "ar",
};

let current: UiLocale = fallbackLocale;
/** The locale the listeners last heard of; it follows `current` once a rendering is over. */
const noticed = createStore<UiLocale>(fallbackLocale);
let localeNoticeQueued = false;

/**
 * Runs `listener` after the page's locale changed; answers the unsubscribe.
 * Views that skip renderings of their parent (memoised ones) follow a switch
 * through it (`useUiLocale`).
 */
export function subscribeLocale(listener: () => void): () => void {
  return noticed.subscribe(listener);
}

// The locale changes while the page renders (the locale hook applies it), so
// the listeners hear of it once that rendering is over.
function localeChanged(): void {
  if (localeNoticeQueued) return;
  localeNoticeQueued = true;
  queueMicrotask(() => {
    localeNoticeQueued = false;
    noticed.set(current);
  });
}

export function isUiLocale(value: unknown): value is UiLocale {
  return typeof value === "string" && (uiLocales as readonly string[]).includes(value);
}

/** The part of a tag before the first "-" or "_", lower-cased; "" for no tag. */
export function primaryLanguage(tag: string | null | undefined): string {
  if (!tag) return "";
  return tag.split(/[-_]/, 1)[0]!.toLowerCase();
}

export function matchLocale(tag: string | null | undefined): UiLocale | undefined {
  if (isUiLocale(tag)) return tag;
  if (typeof tag !== "string") return undefined;
  const sub = primaryLanguage(tag.trim());
  return Object.hasOwn(subtagLocale, sub) ? subtagLocale[sub] : undefined;
}

export function pickLocale(tags?: string | readonly (string | null | undefined)[] | null): UiLocale {
  const list = tags == null ? [] : typeof tags === "string" ? [tags] : tags;
  for (const t of list) {
    const m = matchLocale(t);
    if (m) return m;
  }
  return fallbackLocale;
}

export function resolveLocale(setting: unknown, systemTags: readonly string[]): UiLocale {
  return isUiLocale(setting) ? setting : pickLocale(systemTags);
}

export function browserLanguages(): string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages && navigator.languages.length > 0) return [...navigator.languages];
  return navigator.language ? [navigator.language] : [];
}

export function currentLocale(): UiLocale {
  return current;
}

export function isRtlLocale(locale: string = current): boolean {
  return rtlLocales.has(locale);
}

/** Makes `tag`'s locale the page's: every later lookup, the document's lang and dir. */
export function applyLocale(tag: string | null | undefined): UiLocale {
  const next = pickLocale(tag == null ? [] : [tag]);
  if (next !== current) {
    current = next;
    localeChanged();
  }
  if (typeof document !== "undefined" && document.documentElement) {
    // Pages apply the locale on every rendering; writing the language again,
    // even the same one, makes the engine restyle the whole document.
    const root = document.documentElement;
    const dir = isRtlLocale(current) ? "rtl" : "ltr";
    if (root.lang !== current) root.lang = current;
    if (root.dir !== dir) root.dir = dir;
  }
  return current;
}

export type TextValues = Readonly<Record<string, unknown>>;

const placeholder = /\{(\w+)\}/g;

function lookup(locale: string, key: string, values?: TextValues): string {
  const table = tableOf(locale);
  let text: string;
  if (table && Object.hasOwn(table, key)) text = table[key]!;
  else if (table && !hasWholeTexts(locale)) {
    // The page holds its start texts only: the key is in the whole table,
    // which is loaded now, and English with it, which stands in if it comes
    // first; the page renders again as each arrives. Only while neither is
    // there does the text stay empty.
    loadTexts(locale as UiLocale).catch(() => {});
    if (!hasWholeTexts(fallbackLocale)) loadTexts(fallbackLocale).catch(() => {});
    const en = tableOf(fallbackLocale);
    text = en && Object.hasOwn(en, key) ? en[key]! : "";
  } else {
    // The tables are complete, so English is needed only for a key that a
    // newer build adds before its translations: it is loaded on such a miss
    // and the page renders again when it arrives.
    const en = tableOf(fallbackLocale);
    if (en && Object.hasOwn(en, key)) text = en[key]!;
    else {
      if (!en) loadTexts(fallbackLocale).catch(() => {});
      text = key;
    }
  }
  if (!values) return text;
  // One pass: braces that a value brings in are left as they are.
  return text.replace(placeholder, (whole, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}

/** The text of `key` in `locale`, else in en-US, else the key itself. */
export function uiTextFor(locale: string, key: TextKey, values?: TextValues): string {
  return lookup(locale, key, values);
}

/** The text of `key` in the page's locale, else in en-US, else the key itself. */
export function uiText(key: TextKey, values?: TextValues): string {
  return lookup(current, key, values);
}

/**
 * The lookup for a key put together at run time (a prefix and a code): the
 * compiler cannot check it, the key test checks that its prefix has texts.
 */
export function uiTextOf(key: string, values?: TextValues): string {
  return lookup(current, key, values);
}

/** A language of the engine's table by name, in the current locale only. */
export function languageName(code: string): string {
  if (code === "auto") return uiText("lang.auto");
  const table = tableOf(current);
  const key = `lang.${code}`;
  if (table && Object.hasOwn(table, key)) return table[key]!;
  if (table && !hasWholeTexts(current)) loadTexts(current).catch(() => {});
  return code.toUpperCase();
}

export function platformLabel(platform: string): string {
  const p = platform.toLowerCase();
  if (p.startsWith("mac") || p === "darwin") return "macOS";
  if (p === "linux") return "Linux";
  return "Windows";
}

export type Platform = "linux" | "macos" | "windows";

export function guessPlatform(userAgent?: string | null): Platform {
  const ua = (userAgent ?? (typeof navigator === "undefined" ? "" : navigator.userAgent) ?? "").toLowerCase();
  if (ua.includes("mac")) return "macos";
  if (ua.includes("linux")) return "linux";
  return "windows";
}
