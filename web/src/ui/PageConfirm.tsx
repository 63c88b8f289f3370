// The confirmation provider that the bar and settings pages wrap their
// application in, with the interface's own cancel and close texts.
import type { ReactNode } from "react";
import { ConfirmProvider } from "./kit/confirm";
import { uiText } from "../platform/i18n/locale";

export function PageConfirm({ children }: { children?: ReactNode }) {
  return (
    <ConfirmProvider cancelLabel={uiText("common.cancel")} closeLabel={uiText("common.close")}>
      {children}
    </ConfirmProvider>
  );
}
