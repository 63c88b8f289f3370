// Opening a meeting of the rooms web application in the meeting window. A
// signed-in user must arrive there signed in, so the web application is first
// asked for a one-time hand-off address that carries the session over. Used by
// the room entry, the room card, the agenda and the bar.
import { NativeBridge, inShell } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import { clientLog } from "../../platform/log";
import { roomsUrl } from "./rules/rooms";

/** What the hand-off needs of the account hook. */
export interface MeetingAccount {
  backend: { mode?: string; webHandoffUrl(webUrl: string, next: string, target?: string): Promise<string> } | null;
  user: unknown;
  webUrl: string;
  renewSession(): Promise<boolean>;
}

/** How the opening reaches the native side and the browser (a test gives its own). */
export interface MeetingPort {
  inShell: boolean;
  openMeeting(room: string, url: string): Promise<unknown>;
  showLogin(): Promise<unknown>;
  toast(text: string): Promise<unknown>;
  openTab(url: string): void;
}

export const shellMeetingPort: MeetingPort = {
  inShell,
  openMeeting: (room, url) => NativeBridge.openMeeting(room, url),
  showLogin: () => NativeBridge.showLogin(),
  toast: (text) => NativeBridge.toast(text),
  openTab: (url) => void window.open(url, "_blank", "noopener"),
};

export type HandoffResult = { url: string } | { failure: "session" | "handoff" };

/** "/new?embed=app" for a new meeting, else the room id percent-encoded. */
export function meetingPath(roomId: string): string {
  return `/${roomId === "new" ? "new" : encodeURIComponent(roomId)}?embed=app`;
}

/** The whole seconds between start and now as h:mm:ss from one hour, else m:ss. */
export function formatMeetingElapsed(start: number, now: number): string {
  const total = Math.max(0, Math.floor((now - start) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

/**
 * Whether this build lacks the address a page of the rooms site opens on: a signed-in user of the
 * hosted back end is handed over by the web application (its address); any other opening (the demo
 * back end, no user) goes to the rooms site itself.
 */
export function roomsPageAddressMissing(account: Pick<MeetingAccount, "backend" | "user" | "webUrl">): boolean {
  if (account.backend && account.user && account.backend.mode !== "mock") return !account.webUrl.trim();
  return !roomsUrl("/");
}

const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const SESSION_FAILURE = /unauthorized|session_expired|HTTP 401/i;
const isSessionFailure = (e: unknown): boolean => SESSION_FAILURE.test(message(e));

/** The hand-off address for `path`; one retry after renewing the session. Never throws. */
export async function meetingHandoff(
  account: MeetingAccount,
  backend: NonNullable<MeetingAccount["backend"]>,
  path: string,
): Promise<HandoffResult> {
  const next = path.split("?")[0]!;
  const ask = () => backend.webHandoffUrl(account.webUrl, path, "rooms");
  let first: unknown;
  try {
    return { url: await ask() };
  } catch (e) {
    first = e;
  }
  let renewed = false;
  try {
    renewed = (await account.renewSession()) === true;
  } catch {
    renewed = false;
  }
  if (!renewed && isSessionFailure(first)) {
    clientLog("warn", "rooms.handoff_failed", message(first), { next, reason: "session" });
    return { failure: "session" };
  }
  try {
    return { url: await ask() };
  } catch (e) {
    const reason = isSessionFailure(e) ? "session" : "handoff";
    clientLog("warn", "rooms.handoff_failed", message(e), { next, reason, retried: true });
    return { failure: reason };
  }
}

/**
 * Opens the meeting of `roomId` ("new" for a new one) in the meeting window
 * (outside the application: a browser tab). Resolves false when the hand-off
 * failed (the user was told); a failing `open_meeting` rejects.
 */
export async function openMeetingRoom(
  account: MeetingAccount,
  roomId: string,
  port: MeetingPort = shellMeetingPort,
): Promise<boolean> {
  // Without the address the meeting opens on, say so: the meeting window takes no other page, and
  // trying again could not help.
  if (roomsPageAddressMissing(account)) {
    if (port.inShell) await port.toast(uiText("web.missing")).catch(() => {});
    return false;
  }
  const path = meetingPath(roomId);
  let url = roomsUrl(path);
  if (account.backend && account.user) {
    const r = await meetingHandoff(account, account.backend, path);
    if ("failure" in r) {
      if (port.inShell) {
        const key = r.failure === "session" ? "meeting.open.session" : "meeting.open.failed";
        await port.toast(uiText(key)).catch(() => {});
        if (r.failure === "session") await port.showLogin().catch(() => {});
      }
      return false;
    }
    url = r.url;
  }
  if (port.inShell) await port.openMeeting(roomId, url);
  else port.openTab(url);
  return true;
}
