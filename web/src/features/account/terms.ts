// Opening the page where the user reviews and accepts the current terms: the
// web application's page signed in as the user when a hand-off link can be
// had, else the page itself. Failures are silent (the next start says again).
import { inShell, NativeBridge } from "../../platform/bridge";

export interface TermsAccount {
  user: unknown | null;
  webUrl: string;
  backend: { webHandoffUrl?: (webUrl: string, next: string) => Promise<string> } | null;
}

export async function openTermsPage(a: TermsAccount): Promise<void> {
  let url = "";
  if (a.user && a.backend?.webHandoffUrl)
    url = await a.backend.webHandoffUrl(a.webUrl, "/legal/accept").catch(() => "");
  if (!inShell) return;
  if (url) await NativeBridge.openUrl(url).catch(() => {});
  else await NativeBridge.openWeb("legal/accept").catch(() => {});
}
