// Opening rooms from any window: in the meeting window through the hand-off,
// or as a page of the rooms web application in the browser, signed in when it
// can be; and copying a room's invitation.
import { NativeBridge, inShell } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import { clientLog } from "../../platform/log";
import type { BarControls } from "../../ui/bar/plugin";
import { accountActionsOf, accountStore, webAddressMissingText } from "../account";
import { meetingHandoff, openMeetingRoom, roomsPageAddressMissing } from "./meetingWindow";
import { roomWebLink, roomsUrl } from "./rules/rooms";
import { putOffSoon } from "./sala/call";

/** Copies the invitation to the room and says so; a build without the room's web address has none to copy. */
export function copyInvite(room: string, show: (text: string) => void): void {
  const url = roomWebLink(accountStore().getSnapshot().webUrl, room);
  if (!url) return;
  const text = uiText("sala.invite", { url });
  const done = () => show(uiText("sala.invite.copied"));
  if (inShell) NativeBridge.copyText(text).then(done, () => {});
  else navigator.clipboard?.writeText(text).then(done, () => {});
}

/**
 * Opens a room in the meeting window through the one hand-off (session renewal, the sign-in
 * prompt). When the window itself cannot open, `show` tells the user; answers whether it opened.
 */
export function openMeeting(roomId: string, show: (text: string) => void): Promise<boolean> {
  const a = accountStore().getSnapshot();
  const renew = accountActionsOf(accountStore()).renewSession;
  return openMeetingRoom({ backend: a.backend, user: a.user, webUrl: a.webUrl, renewSession: renew }, roomId).catch(
    (e) => {
      clientLog("warn", "rooms.open_failed", e instanceof Error ? e.message : String(e), { room: roomId });
      show(uiText("meeting.open.failed"));
      return false;
    },
  );
}

/**
 * Opens a room in the meeting window from the bar: the meeting-soon card stops
 * offering it, and the bar's panels close first.
 */
export function openMeetingFromBar(bar: BarControls, roomId: string): Promise<boolean> {
  putOffSoon(roomId);
  bar.openSurface(null);
  return openMeeting(roomId, bar.toast);
}

/** Tells the user through the bar's toast from a window that has none of its own. */
export const toastFromWindow = (text: string): void => {
  if (inShell) NativeBridge.toast(text).catch(() => {});
};

/** Opens a room of the rooms web application in the browser, signed in through the hand-off when it can be. */
export function openRoomInBrowser(roomId: string, show: (text: string) => void): Promise<boolean> {
  return openRoomsPage(`/${encodeURIComponent(roomId)}`, show);
}

/**
 * Opens a page of the rooms web application ("/new", "/<room>") in the browser, signed in when it
 * can be. A build without the address it would open on tells the user so (`show`) instead.
 */
export async function openRoomsPage(path: string, show: (text: string) => void): Promise<boolean> {
  const a = accountStore().getSnapshot();
  if (roomsPageAddressMissing(a)) {
    show(webAddressMissingText());
    return false;
  }
  let url = roomsUrl(path);
  if (a.backend && a.user) {
    const renewSession = accountActionsOf(accountStore()).renewSession;
    const r = await meetingHandoff(
      { backend: a.backend, user: a.user, webUrl: a.webUrl, renewSession },
      a.backend,
      path,
    );
    if ("url" in r) url = r.url;
  }
  // Handed over by the web application alone, and it did not answer this time.
  if (!url) {
    show(uiText("meeting.open.failed"));
    return false;
  }
  if (inShell) await NativeBridge.openUrl(url).catch(() => {});
  else window.open(url, "_blank", "noopener");
  return true;
}
