// The locale hook: the system's languages (from the application when it runs
// there, else from the page), the locale the page uses, and the document's
// language and direction kept in step with it on every rendering. A locale
// whose table is not loaded yet is loaded first: until it arrives the page
// keeps showing (and the hook reports) the locale it had, then renders again
// in the new one.
import { useEffect, useState, useSyncExternalStore } from "react";
import { inShell, NativeBridge } from "../bridge";
import {
  applyLocale,
  currentLocale,
  isUiLocale,
  pickLocale,
  resolveLocale,
  type Platform,
  type UiLocale,
} from "./locale";
import { fromAppInfo, rememberSystem, systemLanguages } from "./system";
import { hasTexts, loadTexts, subscribeTexts, textsVersion } from "./texts";

export { pageLanguageTags } from "./system";

export type SystemLocale = {
  tags: string[];
  lang: string;
  platform: Platform;
  /** The system names a language (see SystemLanguages.named). */
  named: boolean;
  systemLocale: UiLocale;
  locale: UiLocale;
  manual: boolean;
};

type System = Pick<SystemLocale, "tags" | "lang" | "platform" | "named">;

/**
 * `settled` says that `uiLocale` is the stored value (the settings have
 * arrived); until then the hook keeps the locale the page started in and loads
 * nothing.
 */
export function useSystemLocale(uiLocale?: string | null, settled = true): SystemLocale {
  const [sys, setSys] = useState<System>(systemLanguages);
  // Renders again when a table arrives.
  useSyncExternalStore(subscribeTexts, textsVersion, textsVersion);

  useEffect(() => {
    if (!inShell) return;
    let alive = true;
    NativeBridge.appInfo().then(
      (info) => {
        if (!alive) return;
        setSys((s) => {
          const next = fromAppInfo(info, s.platform);
          rememberSystem(next);
          return next;
        });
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
  const locale = settled ? resolveLocale(uiLocale, sys.tags) : currentLocale();
  const ready = hasTexts(locale);
  useEffect(() => {
    // A table that fails to load leaves the page in the locale it shows.
    if (!ready) loadTexts(locale).catch(() => {});
  }, [locale, ready]);
  // What the page shows: the chosen locale once its table is there.
  const shown = applyLocale(ready ? locale : currentLocale());
  return { ...sys, systemLocale, locale: shown, manual: isUiLocale(uiLocale) };
}
