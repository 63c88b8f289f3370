// Whether this build knows the web application's and the rooms site's
// addresses (what the application reports, platform/sites.ts). Buttons that
// open a page of either say so plainly when it does not, instead of asking the
// native side (which refuses without one) and showing nothing, or offering a
// retry that cannot succeed.
import { uiText } from "../../platform/i18n/locale";
import { roomsBase } from "../../platform/sites";
import type { AccountSnapshot } from "./accountStore";

/** True once the application has said what it knows and that holds no web address. */
export function webAddressMissing(a: Pick<AccountSnapshot, "info" | "webUrl">): boolean {
  return !!a.info && !a.webUrl.trim();
}

/** True when this page has no rooms site to open a room on (the build has none, or has not said yet). */
export function roomsAddressMissing(): boolean {
  return !roomsBase();
}

/** What the user is told when a page of the web application cannot open. */
export const webAddressMissingText = (): string => uiText("web.missing");
