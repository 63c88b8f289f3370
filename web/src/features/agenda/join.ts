// Opening a meeting of the agenda in the application's meeting window. A
// signed-in user arrives signed in: the web application is asked for a one-time
// hand-off address to the room first; without one the plain rooms address
// opens (a failed hand-off says so and opens nothing).
import { inShell, NativeBridge } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import { clientLog } from "../../platform/log";
import { roomsUrl } from "../meetings";

interface JoinAccount {
  backend: { webHandoffUrl(webUrl: string, next: string, target?: string): Promise<string> } | null;
  user: unknown;
  webUrl: string;
}

export async function openInMeetingWindow(account: JoinAccount, roomId: string): Promise<boolean> {
  const path = `/${encodeURIComponent(roomId)}?embed=app`;
  let url = roomsUrl(path);
  if (account.backend && account.user) {
    try {
      url = await account.backend.webHandoffUrl(account.webUrl, path, "rooms");
    } catch (e) {
      clientLog("warn", "rooms.handoff_failed", e instanceof Error ? e.message : String(e), {
        next: path.split("?")[0],
        reason: "handoff",
      });
      if (inShell) await NativeBridge.toast(uiText("meeting.open.failed")).catch(() => {});
      return false;
    }
  }
  if (inShell) await NativeBridge.openMeeting(roomId, url).catch(() => {});
  else window.open(url, "_blank", "noopener");
  return true;
}
