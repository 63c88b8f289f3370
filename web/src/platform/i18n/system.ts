// What the page knows of the system's languages: its own (the address's
// "locale" parameter, then the browser's), and the application's answer once
// the page's start has had it, so that the locale hook starts from it.
import { browserLanguages, guessPlatform, primaryLanguage, type Platform } from "./locale";

export interface SystemLanguages {
  tags: string[];
  lang: string;
  platform: Platform;
}

/** The page's own idea of the system's languages: the address's "locale" parameter, then the browser's. */
export function pageLanguageTags(): string[] {
  const tags: string[] = [];
  const q = typeof location === "undefined" ? null : new URLSearchParams(location.search).get("locale");
  if (q) tags.push(q);
  tags.push(...browserLanguages());
  return tags;
}

export function asPlatform(p: unknown, fallback: Platform): Platform {
  return p === "linux" || p === "macos" || p === "windows" ? p : fallback;
}

/** The application's report as the views read it. */
export function fromAppInfo(
  info: { systemLocale?: string; systemLang?: string; platform?: unknown },
  fallback: Platform,
): SystemLanguages {
  const systemLocale = info.systemLocale ?? "";
  return {
    tags: [systemLocale, ...browserLanguages()],
    lang: info.systemLang || primaryLanguage(systemLocale),
    platform: asPlatform(info.platform, fallback),
  };
}

let known: SystemLanguages | null = null;

/** Keeps the application's answer for the views that start later in the page. */
export function rememberSystem(s: SystemLanguages): void {
  known = s;
}

/** The application's answer when the page has it, else the page's own languages. */
export function systemLanguages(): SystemLanguages {
  if (known) return known;
  const tags = pageLanguageTags();
  return { tags, lang: primaryLanguage(tags[0]), platform: guessPlatform() };
}
