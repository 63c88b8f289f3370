// The confirmation provider that the bar and settings pages wrap their
// application in, with the interface's own cancel and close texts. It sits
// above the view that applies the page's locale, so it follows the locale
// itself.
import type { ReactNode } from "react";
import { ConfirmProvider } from "./kit/confirm";
import { uiText } from "../platform/i18n/locale";
import { useUiLocale } from "../platform/i18n/useUiLocale";

export function PageConfirm({ children }: { children?: ReactNode }) {
  useUiLocale();
  return (
    <ConfirmProvider cancelLabel={uiText("common.cancel")} closeLabel={uiText("common.close")}>
      {children}
    </ConfirmProvider>
  );
}
