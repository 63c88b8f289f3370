// What the page knows of the system's languages: its own (the address's
// "locale" parameter, then the browser's), and the application's answer once
// the page's start has had it, so that the locale hook starts from it.
import { browserLanguages, guessPlatform, primaryLanguage, type Platform } from "./locale";

export interface SystemLanguages {
  tags: string[];
  lang: string;
  platform: Platform;
  /**
   * The system names a language. A locale without one (C, POSIX, C.UTF-8 reach
   * the page as "C" or "POSIX") names none, and the web engine's languages then
   * are its own default, not the user's: the views start from the application's
   * defaults and never say the system chose them.
   */
  named: boolean;
}

/** Whether a system locale names a language: not empty, not C or POSIX. */
export function namesLanguage(locale: string | null | undefined): boolean {
  const tag = (locale ?? "").trim();
  return tag !== "" && !/^(c|posix)$/i.test(tag);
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
  const platform = asPlatform(info.platform, fallback);
  if (!namesLanguage(systemLocale)) return { tags: [], lang: "", platform, named: false };
  return {
    tags: [systemLocale, ...browserLanguages()],
    lang: info.systemLang || primaryLanguage(systemLocale),
    platform,
    named: true,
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
  return { tags, lang: primaryLanguage(tags[0]), platform: guessPlatform(), named: tags.length > 0 };
}
