// The locale a page starts in, and its table loaded before the first render:
// the stored interface language when the application has one, else the
// system's, else the page's own languages. The answers are waited for at most
// `ASK_LIMIT_MS`; the locale hook corrects the locale when they come later.
import { inShell, NativeBridge } from "../bridge";
import { applyLocale, fallbackLocale, guessPlatform, resolveLocale, type UiLocale } from "./locale";
import { loadStartTable, loadTexts, pageName } from "./texts";
import { fromAppInfo, pageLanguageTags, rememberSystem } from "./system";

const ASK_LIMIT_MS = 400;

function within<T>(p: Promise<T>, ms: number): Promise<T | null> {
  return new Promise((done) => {
    const timer = setTimeout(() => done(null), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        done(v);
      },
      () => {
        clearTimeout(timer);
        done(null);
      },
    );
  });
}

export async function startLocale(): Promise<UiLocale> {
  let tags = pageLanguageTags();
  let setting: unknown = null;
  if (inShell) {
    const [settings, info] = await Promise.all([
      within(NativeBridge.getSettings(), ASK_LIMIT_MS),
      within(NativeBridge.appInfo(), ASK_LIMIT_MS),
    ]);
    setting = settings?.uiLocale ?? null;
    if (info) {
      const system = fromAppInfo(info, guessPlatform());
      rememberSystem(system);
      tags = system.tags;
    }
  }
  return resolveLocale(setting, tags);
}

/**
 * Loads the starting locale's start texts for this page (English when that
 * fails) and makes it the page's.
 */
export async function loadStartTexts(): Promise<void> {
  const locale = await startLocale();
  try {
    await loadStartTable(locale, pageName(location.pathname));
    applyLocale(locale);
  } catch {
    await loadTexts(fallbackLocale).catch(() => {});
    applyLocale(fallbackLocale);
  }
}
