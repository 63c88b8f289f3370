// The locale hook: the system's languages (from the application when it runs
// there, else from the page), the locale the page uses, and the document's
// language and direction kept in step with it on every rendering. A locale
// whose table is not loaded yet is loaded first: until it arrives the page
// keeps showing the locale it had, then renders again in the new one.
import { useEffect, useState, useSyncExternalStore } from "react";
import { inShell, NativeBridge } from "../bridge";
import {
  applyLocale,
  browserLanguages,
  currentLocale,
  guessPlatform,
  isUiLocale,
  pickLocale,
  primaryLanguage,
  resolveLocale,
  type Platform,
  type UiLocale,
} from "./locale";
import { hasTexts, loadTexts, subscribeTexts, textsVersion } from "./texts";

export type SystemLocale = {
  tags: string[];
  lang: string;
  platform: Platform;
  systemLocale: UiLocale;
  locale: UiLocale;
  manual: boolean;
};

type System = Pick<SystemLocale, "tags" | "lang" | "platform">;

/** The page's own idea of the system's languages: the address's "locale" parameter, then the browser's. */
export function pageLanguageTags(): string[] {
  const tags: string[] = [];
  const q = typeof location === "undefined" ? null : new URLSearchParams(location.search).get("locale");
  if (q) tags.push(q);
  tags.push(...browserLanguages());
  return tags;
}

function firstState(): System {
  const tags = pageLanguageTags();
  return { tags, lang: primaryLanguage(tags[0]), platform: guessPlatform() };
}

function asPlatform(p: unknown, fallback: Platform): Platform {
  return p === "linux" || p === "macos" || p === "windows" ? p : fallback;
}

export function useSystemLocale(uiLocale?: string | null): SystemLocale {
  const [sys, setSys] = useState<System>(firstState);
  // Renders again when a table arrives.
  useSyncExternalStore(subscribeTexts, textsVersion, textsVersion);

  useEffect(() => {
    if (!inShell) return;
    let alive = true;
    NativeBridge.appInfo().then(
      (info) => {
        if (!alive) return;
        const tags = [info.systemLocale, ...browserLanguages()];
        setSys((s) => ({
          tags,
          lang: info.systemLang || primaryLanguage(info.systemLocale),
          platform: asPlatform(info.platform, s.platform),
        }));
      },
      () => {
        // Without an answer the page keeps what it could tell by itself.
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  const systemLocale = pickLocale(sys.tags);
  const locale = resolveLocale(uiLocale, sys.tags);
  const ready = hasTexts(locale);
  useEffect(() => {
    // A table that fails to load leaves the page in the locale it shows.
    if (!ready) loadTexts(locale).catch(() => {});
  }, [locale, ready]);
  applyLocale(ready ? locale : currentLocale());
  return { ...sys, systemLocale, locale, manual: isUiLocale(uiLocale) };
}
