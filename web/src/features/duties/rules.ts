// The rules of the bar's background duties, as plain functions over plain
// records: which meeting room the user is in, the tray's tone, whom to duck,
// what presence says, and when a detected video call is worth an offer.
import type { MeetingState } from "../../platform/types";
import type { BrowserMeetingState } from "../meetings";

export const NOT_IN_ROOM: Readonly<BrowserMeetingState> = Object.freeze({ inRoom: false, room: null, title: null });

/**
 * The meeting room the user sits in: the one the browser poll reports, else
 * the meeting window's room while it is open (a new meeting not yet made counts
 * as none).
 */
export function currentMeetingRoom(
  browser: BrowserMeetingState,
  meeting: Pick<MeetingState, "open" | "room" | "title">,
): BrowserMeetingState {
  if (browser.inRoom) return browser;
  if (meeting.open && meeting.room && meeting.room !== "new")
    return { inRoom: true, room: meeting.room, title: meeting.title || null };
  return NOT_IN_ROOM;
}

export function sameMeetingRoom(a: BrowserMeetingState, b: BrowserMeetingState): boolean {
  return a.inRoom === b.inRoom && a.room === b.room && a.title === b.title;
}

export type TrayTone = "off" | "on" | "busy" | "warn" | "alert";

/** The lane state the status dot shows: "connecting" while the bar still prepares over a ready lane. */
export function dotConnection(phase: string, lane: string | null): string | null {
  return phase === "connecting" && lane === "ready" ? "connecting" : lane;
}

/** The tray icon's colour from the engine kind and the dot's connection. */
export function trayTone(kind: string, connection: string | null): TrayTone {
  if (kind === "alert") return "alert";
  if (kind === "busy") return "busy";
  if (kind === "on" || kind === "listening")
    return connection === "connecting" || connection === "reconnecting" ? "busy" : "on";
  return "off";
}

/** The call application to duck: the detected call while the user is in a room of ours that is no phone call and not excused. */
export function duckKey(p: {
  room: string;
  callKey: string | null;
  isPhoneRoom: (room: string) => boolean;
  duckOffRoom: string | null;
}): string | null {
  if (!p.room || !p.callKey || p.isPhoneRoom(p.room) || p.room === p.duckOffRoom) return null;
  return p.callKey;
}

/** The room presence names: the room of ours, else the meeting window's real room. */
export function presenceRoom(room: string, meeting: Pick<MeetingState, "open" | "room">): string | null {
  if (room) return room;
  return meeting.open && meeting.room && meeting.room !== "new" ? meeting.room : null;
}

/** A video call open this long outside any meeting is worth an offer to invite people. */
export const CALL_OFFER_AFTER_MS = 20_000;

export interface CallOfferState {
  key: string | null;
  since: number | null;
  dismissed: string | null;
}

export const NO_CALL: Readonly<CallOfferState> = Object.freeze({ key: null, since: null, dismissed: null });

/** A detection answer: a new key starts its own time; the dismissal stays only for the same key. */
export function callDetected(s: CallOfferState, key: string | null, now: number): CallOfferState {
  if (key === s.key) return s;
  return { key, since: key ? now : null, dismissed: s.dismissed === key ? s.dismissed : null };
}

export function callOffered(s: CallOfferState, answeredAt: number, inMeeting: boolean): boolean {
  return (
    s.key !== null &&
    s.since !== null &&
    !inMeeting &&
    s.dismissed !== s.key &&
    answeredAt - s.since >= CALL_OFFER_AFTER_MS
  );
}
