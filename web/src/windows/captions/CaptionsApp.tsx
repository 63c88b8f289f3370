// The captions window's application. Only its frame exists so far: the views come later.
import { uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { useSettings } from "../../features/settings";

export function CaptionsApp() {
  // The page follows the interface language chosen in the settings.
  const { settings, loaded } = useSettings();
  useSystemLocale(settings.uiLocale, loaded);
  return (
    <main data-app="captions" className="flex h-full items-center justify-center p-3 font-head text-h3 text-ink">
      {uiText("app.title")}
    </main>
  );
}
