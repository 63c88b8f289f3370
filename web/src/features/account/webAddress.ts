// Whether this build knows the web application's address. Buttons that open a
// page of the web application say so plainly when it does not, instead of
// asking the native side (which refuses without one) and showing nothing.
import { uiText } from "../../platform/i18n/locale";
import type { AccountSnapshot } from "./accountStore";

/** True once the application has said what it knows and that holds no web address. */
export function webAddressMissing(a: Pick<AccountSnapshot, "info" | "webUrl">): boolean {
  return !!a.info && !a.webUrl.trim();
}

/** What the user is told when a page of the web application cannot open. */
export const webAddressMissingText = (): string => uiText("web.missing");
