// Rules shared by the bar, the agenda, the settings window and the rooms views:
// when a scheduled meeting is current or due for a reminder, refresh periods,
// pausing for a meeting joined in the browser, organisation switches and
// the small constant tables every window applies alike.

import { ENGINE_LANGUAGES } from "../../engine";

export interface Meeting {
  id: string;
  title: string;
  startsAt: number;
  durationMin: number;
  visibility?: string;
  status?: string;
  url?: string;
  venue?: string;
}

const MINUTE = 60_000;

/** Refresh periods in milliseconds. */
export const PERIODS = Object.freeze({
  /** The bar re-reads its upcoming meetings this often... */
  barUpcomingMs: 300_000,
  /** ...accepting a cached list younger than this share of the period. */
  barUpcomingFreshShare: 0.8,
  /** On focus or when the page shows again the bar accepts a list this young. */
  barFocusFreshMs: 30_000,
  agendaMs: 60_000,
  presenceMs: 60_000,
  browserMeetingMs: 15_000,
});

export function meetingNotOver(m: Meeting, now: number): boolean {
  return m.startsAt + m.durationMin * MINUTE > now;
}

export function minutesUntil(m: Meeting, now: number): number {
  return Math.max(0, Math.ceil((m.startsAt - now) / MINUTE));
}

/** The first meeting (lists come sorted by start) not over and starting within `within` minutes; begun ones count. */
export function nextMeeting<M extends Meeting>(meetings: readonly M[], now: number, within = 10): M | null {
  return meetings.find((m) => meetingNotOver(m, now) && m.startsAt - now <= within * MINUTE) ?? null;
}

export function reminderKey(m: Meeting): string {
  return `meeting:${m.id}:${m.startsAt}`;
}

/** Meetings starting within `lead` minutes, begun less than two minutes ago, not yet reminded. */
export function dueReminders<M extends Meeting>(
  meetings: readonly M[],
  now: number,
  lead: number,
  given: ReadonlySet<string>,
): M[] {
  if (!(lead > 0)) return [];
  return meetings.filter(
    (m) => m.startsAt - now <= lead * MINUTE && now - m.startsAt < 2 * MINUTE && !given.has(reminderKey(m)),
  );
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function meetingTimeLabel(m: Meeting, now: number, locale: string): string {
  const start = new Date(m.startsAt);
  const time = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }).format(start);
  if (sameDay(start, new Date(now))) return time;
  const day = new Intl.DateTimeFormat(locale, { weekday: "short" }).format(start);
  return `${day} ${time}`;
}

export interface BrowserMeetingState {
  inRoom: boolean;
  room: string | null;
  title: string | null;
}

export const DEFAULT_BROWSER_MEETING: Readonly<BrowserMeetingState> = Object.freeze({
  inRoom: false,
  room: null,
  title: null,
});

export interface BrowserMeetingInput {
  room: BrowserMeetingState;
  running: boolean;
  inSala: boolean;
  /** The engine is starting or stopping. */
  busy: boolean;
  /** The room the translation was paused for, when a pause is recorded. */
  pausedFor: string | null;
  /** The browser room the user asked not to pause for. */
  dismissed: string | null;
}

export function browserMeetingAction(p: BrowserMeetingInput): "pause" | "resume" | null {
  if (p.room.inRoom) {
    if (!p.room.room) return null;
    const canPause = p.running && !p.inSala && !p.busy && !p.pausedFor && p.dismissed !== p.room.room;
    return canPause ? "pause" : null;
  }
  return p.pausedFor && !p.running && !p.busy ? "resume" : null;
}

export function inMeetingText(longText: string, shortText: string, state: BrowserMeetingState): string {
  return state.title ? longText.split("{name}").join(state.title) : shortText;
}

export { DEFAULT_ORG_FEATURES, featureOn, orgFeatures, type OrgFeatures } from "../../../platform/backend/org";

export { ENGINE_LANGUAGES };

export function isEngineLanguage(code: unknown): boolean {
  return typeof code === "string" && (ENGINE_LANGUAGES as readonly string[]).includes(code);
}

export function languageBadge(code: string): string {
  return code === "auto" ? "Auto" : code.toUpperCase();
}

export const BAR_ACCENTS = Object.freeze({
  green: "#76b900",
  blue: "#0a84ff",
  orange: "#ff9f0a",
  pink: "#ff375f",
  purple: "#bf5af2",
});

export type BarAccent = keyof typeof BAR_ACCENTS;

/** The only intervals, in seconds, that the native side accepts for the room agent's view. */
export const AGENT_VIEW_INTERVALS = Object.freeze([5, 10, 20, 40, 60, 90, 120, 500, 900] as const);
