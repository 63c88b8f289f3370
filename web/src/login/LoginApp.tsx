// The sign-in window's application. Only its frame exists so far: the views come later.
import { uiText } from "../shared/i18n/locale";

export function LoginApp() {
  return (
    <main data-app="login" className="flex h-full items-center justify-center p-3 font-head text-h3 text-ink">
      {uiText("app.title")}
    </main>
  );
}
