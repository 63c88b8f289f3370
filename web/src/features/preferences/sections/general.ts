// Two operations other views use: opening a page of the web application
// already signed in, and asking the bar (in its own window) for the island tutorial.
import { inShell, NativeBridge } from "../../../platform/bridge";
import { uiText } from "../../../platform/i18n/locale";
import { clientLog } from "../../../platform/log";
import { WEB_URL, webAppBase } from "../../../platform/sites";

export const ISLAND_POP_KEY = "vt-island-pop";

export type WebAccount = {
  ready: boolean;
  user: unknown;
  webUrl: string;
  backend: { webHandoffUrl(webUrl: string, next: string, target?: string): Promise<string> } | null;
};

export type WebPort = {
  openUrl(url: string): Promise<unknown>;
  openWeb(path: string | null): Promise<unknown>;
  warn(...args: unknown[]): void;
};

const tab = (url: string) => {
  window.open(url, "_blank", "noopener");
  return Promise.resolve();
};

/**
 * Opens addresses of the web application: the application hands them to the
 * desktop (a path goes under the web address it is configured with); a page
 * opened in a browser opens a tab, paths under the built-in web address.
 */
export const webPort: WebPort = inShell
  ? {
      openUrl: (url) => NativeBridge.openUrl(url),
      openWeb: (path) => NativeBridge.openWeb(path),
      warn: (...args) => console.warn(...args),
    }
  : {
      openUrl: tab,
      openWeb: (path) => tab(path ? `${WEB_URL}/${path.replace(/^\/+/, "")}` : WEB_URL),
      warn: (...args) => console.warn(...args),
    };

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Whether this page has a web application to open pages of (a build without its address has none). */
export const webPagesOffered = (): boolean => webAppBase() !== "";

/** The bar's toast, from any window. */
const toastOnBar = (text: string): void => {
  if (inShell) NativeBridge.toast(text).catch(() => {});
};

/**
 * Opens a page of the web application, signed in when a hand-off can be had. A build without the
 * web address tells the user so (`show`, the bar's toast by default) instead of opening nothing.
 */
export async function openWebPage(
  account: WebAccount | null,
  path: string,
  show: (text: string) => void = toastOnBar,
  port: WebPort = webPort,
): Promise<void> {
  if (!webPagesOffered()) return show(uiText("web.missing"));
  const p = path.startsWith("/") ? path : `/${path}`;
  let url = "";
  if (account?.ready && account.user && account.backend) {
    try {
      url = await account.backend.webHandoffUrl(account.webUrl, p);
    } catch (e) {
      port.warn("[web] handoff failed, opening the plain url:", message(e));
      clientLog("warn", "billing.handoff_failed", message(e), { next: p.split("?")[0] });
    }
  }
  if (url) await port.openUrl(url).catch(() => {});
  else await port.openWeb(p.slice(1)).catch(() => {});
}

export function startIslandTour(now: number = Date.now()): void {
  try {
    localStorage.setItem(ISLAND_POP_KEY, `tour:${now}`);
  } catch {
    // The bar still comes forward; without the key it simply shows no tutorial.
  }
  if (inShell) NativeBridge.showIsland().catch(() => {});
}
