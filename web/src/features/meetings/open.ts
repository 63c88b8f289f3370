// Opening rooms from any window: in the meeting window through the hand-off,
// or as a page of the rooms web application in the browser, signed in when it
// can be; and copying a room's invitation.
import { NativeBridge, inShell } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import type { BarControls } from "../../ui/bar/plugin";
import { accountActionsOf, accountStore } from "../account";
import { meetingHandoff, openMeetingRoom } from "./meetingWindow";
import { roomWebLink, roomsUrl } from "./rules/rooms";

/** Copies the invitation to the room and says so. */
export function copyInvite(room: string, show: (text: string) => void): void {
  const text = uiText("sala.invite", { url: roomWebLink(accountStore().getSnapshot().webUrl, room) });
  const done = () => show(uiText("sala.invite.copied"));
  if (inShell) NativeBridge.copyText(text).then(done, () => {});
  else navigator.clipboard?.writeText(text).then(done, () => {});
}

/** Opens a room in the meeting window through the hand-off; the bar's panels close first. */
export function openMeetingFromBar(bar: BarControls, roomId: string): Promise<boolean> {
  bar.openSurface(null);
  const a = accountStore().getSnapshot();
  const renew = accountActionsOf(accountStore()).renewSession;
  return openMeetingRoom({ backend: a.backend, user: a.user, webUrl: a.webUrl, renewSession: renew }, roomId).catch(
    (e) => {
      bar.toast(String(e));
      return false;
    },
  );
}

/** Opens a room of the rooms web application in the browser, signed in through the hand-off when it can be. */
export function openRoomInBrowser(roomId: string): Promise<void> {
  return openRoomsPage(`/${encodeURIComponent(roomId)}`);
}

/** Opens a page of the rooms web application ("/new", "/<room>") in the browser, signed in when it can be. */
export async function openRoomsPage(path: string): Promise<void> {
  const a = accountStore().getSnapshot();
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
  if (inShell) await NativeBridge.openUrl(url).catch(() => {});
  else window.open(url, "_blank", "noopener");
}
