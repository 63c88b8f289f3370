// The bar window's application. Only its frame exists so far: the views come later.
import { uiText } from "../shared/i18n/locale";
import { useSystemLocale } from "../shared/i18n/useSystemLocale";

export function BarApp() {
  useSystemLocale();
  return (
    <main data-app="bar" className="flex h-full items-center justify-center p-3 font-head text-h3 text-ink">
      {uiText("app.title")}
    </main>
  );
}
