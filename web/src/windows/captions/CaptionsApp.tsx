// The captions window's application. Only its frame exists so far: the views come later.
import { uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";

export function CaptionsApp() {
  // The page reads no settings yet: it keeps the language it started in (the
  // stored interface language, else the system's).
  useSystemLocale(null, false);
  return (
    <main data-app="captions" className="flex h-full items-center justify-center p-3 font-head text-h3 text-ink">
      {uiText("app.title")}
    </main>
  );
}
