// The calendar's arithmetic: which days a view shows, how the anchor steps,
// where a day's meetings stand in the time grid, and how periods and times are
// written. All times are local; a day starts at 00:00.
import type { Meeting } from "../../../platform/backend/records";

export type AgendaView = "day" | "week" | "month";

/** Where the chosen view survives restarts. */
export const AGENDA_VIEW_KEY = "vt-agenda-view";

/** "day" and "month" as stored; anything else is the week view. */
export function readAgendaView(stored: string | null | undefined): AgendaView {
  return stored === "day" || stored === "month" ? stored : "week";
}

const SUNDAY_FIRST = ["en-US", "ja", "ko", "zh", "hi", "pt-BR", "ar"];

/** Weeks start on Sunday in these interface locales, on Monday elsewhere. */
export function weekStartsOnSunday(locale: string): boolean {
  return SUNDAY_FIRST.some((p) => locale.startsWith(p));
}

export function startOfDay(t: Date | number): Date {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d;
}

/** The same local time `n` calendar days later (a day across a clock change is 23 or 25 hours). */
export function addDays(d: Date, n: number): Date {
  const r = new Date(d);
  r.setDate(r.getDate() + n);
  return r;
}

export function sameDay(a: Date | number, b: Date | number): boolean {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}

/** The first day of the week that holds `t`. */
export function weekStart(t: Date | number, locale: string): Date {
  const d = startOfDay(t);
  const first = weekStartsOnSunday(locale) ? 0 : 1;
  return addDays(d, -((d.getDay() - first + 7) % 7));
}

export interface Range {
  from: Date;
  to: Date;
  days: Date[];
}

/** The days a view shows around its anchor: 1, 7, or 42 (six rows of seven). */
export function viewRange(view: AgendaView, anchor: Date | number, locale: string): Range {
  let from: Date;
  let count: number;
  if (view === "day") {
    from = startOfDay(anchor);
    count = 1;
  } else if (view === "week") {
    from = weekStart(anchor, locale);
    count = 7;
  } else {
    const a = new Date(anchor);
    from = weekStart(new Date(a.getFullYear(), a.getMonth(), 1), locale);
    count = 42;
  }
  const days = Array.from({ length: count }, (_, i) => addDays(from, i));
  return { from, to: addDays(from, count), days };
}

/** The anchor one step back (-1) or forward (+1): a day, a week, or the 1st of the month before or after. */
export function stepAnchor(view: AgendaView, anchor: Date | number, dir: 1 | -1): Date {
  const a = new Date(anchor);
  if (view === "day") return addDays(a, dir);
  if (view === "week") return addDays(a, 7 * dir);
  return new Date(a.getFullYear(), a.getMonth() + dir, 1);
}

const MINUTE = 60_000;
const DAY_MIN = 24 * 60;

/** Pixels per hour of the time grid. */
export const HOUR_PX = 52;
export const GRID_PX = HOUR_PX * 24;
/** The shortest a block is drawn, and the height from which title and time stand on two lines. */
export const MIN_BLOCK_PX = 22;
export const TWO_LINES_PX = 36;

export interface DayBlock {
  meeting: Meeting;
  /** Minutes from the day's start, and the minutes the block covers. */
  start: number;
  length: number;
  column: number;
  columns: number;
}

/**
 * One day's meetings (those starting on it) in columns. Each covers its
 * duration, at least 15 minutes and at most what is left of the day. Meetings
 * that overlap, directly or through others, form a cluster: a meeting starting
 * at or after the latest end reached so far starts a new one. Within a cluster
 * a meeting takes the lowest column that no member still running at its start
 * holds, and every member gets the cluster's column count.
 */
export function layoutDay(meetings: readonly Meeting[], day: Date | number): DayBlock[] {
  const dayStart = startOfDay(day);
  const dayEnd = addDays(dayStart, 1);
  const mine = meetings
    .filter((m) => m.startsAt >= dayStart.getTime() && m.startsAt < dayEnd.getTime())
    .sort((a, b) => a.startsAt - b.startsAt);
  const out: DayBlock[] = [];
  let cluster: DayBlock[] = [];
  let clusterEnd = -1;
  const close = () => {
    const columns = cluster.reduce((n, b) => Math.max(n, b.column + 1), 0);
    for (const b of cluster) b.columns = columns;
    cluster = [];
  };
  for (const meeting of mine) {
    const start = Math.round((meeting.startsAt - dayStart.getTime()) / MINUTE);
    const length = Math.min(Math.max(meeting.durationMin, 15), DAY_MIN - start);
    if (cluster.length > 0 && start >= clusterEnd) close();
    const taken = new Set(cluster.filter((b) => b.start + b.length > start).map((b) => b.column));
    let column = 0;
    while (taken.has(column)) column++;
    const block: DayBlock = { meeting, start, length, column, columns: 1 };
    cluster.push(block);
    out.push(block);
    clusterEnd = cluster.length === 1 ? start + length : Math.max(clusterEnd, start + length);
  }
  close();
  return out;
}

/** A block's vertical place in pixels: kept inside the day, never shorter than 22. */
export function blockBox(b: Pick<DayBlock, "start" | "length">): { top: number; height: number } {
  const height = Math.max(MIN_BLOCK_PX, (b.length / 60) * HOUR_PX - 2);
  const top = Math.min((b.start / 60) * HOUR_PX + 1, GRID_PX - height);
  return { top, height };
}

/** Horizontal place as CSS lengths: 1/columns of the day's width at its column, 2 px in from each side. */
export function blockSpan(b: Pick<DayBlock, "column" | "columns">): { left: string; width: string } {
  const share = 100 / b.columns;
  return { left: `calc(${share * b.column}% + 2px)`, width: `calc(${share}% - 4px)` };
}

/** Where the grid first scrolls, in hours: an hour and a half before now on today, else an hour before the first meeting. */
export function initialScrollHour(days: readonly Date[], meetings: readonly Meeting[], now: number): number {
  if (days.some((d) => sameDay(d, now))) {
    const n = new Date(now);
    return Math.max(0, n.getHours() + n.getMinutes() / 60 - 1.5);
  }
  let earliest = Infinity;
  for (const m of meetings) {
    if (!days.some((d) => sameDay(d, m.startsAt))) continue;
    const s = new Date(m.startsAt);
    earliest = Math.min(earliest, s.getHours() + s.getMinutes() / 60);
  }
  const hour = earliest === Infinity ? 8 : earliest - 1;
  return Math.min(17, Math.max(0, hour));
}

/** Runs now: not ended, and now within its start and start + max(1, duration) minutes. */
export function isRunning(m: Meeting, now: number): boolean {
  return m.status !== "ended" && now >= m.startsAt && now < m.startsAt + Math.max(1, m.durationMin) * MINUTE;
}

/** Ended, or its end has passed. */
export function isOver(m: Meeting, now: number): boolean {
  return m.status === "ended" || m.startsAt + m.durationMin * MINUTE <= now;
}

export const meetingEnd = (m: Meeting): number => m.startsAt + m.durationMin * MINUTE;

const upperFirst = (s: string, locale: string) => s.charAt(0).toLocaleUpperCase(locale) + s.slice(1);

/** The period a view shows, first letter upper-cased, in the interface locale. */
export function periodLabel(view: AgendaView, range: Range, anchor: Date | number, locale: string): string {
  if (view === "day") {
    const f = new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
    return upperFirst(f.format(range.from), locale);
  }
  if (view === "week") {
    const first = new Intl.DateTimeFormat(locale, { day: "numeric", month: "short" }).format(range.from);
    const last = new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", year: "numeric" }).format(
      addDays(range.to, -1),
    );
    return upperFirst(`${first} – ${last}`, locale);
  }
  const f = new Intl.DateTimeFormat(locale, { month: "long", year: "numeric" });
  return upperFirst(f.format(new Date(anchor)), locale);
}

/** Two-digit hour and minute in the locale's form. */
export function timeText(t: number | Date, locale: string): string {
  return new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }).format(t);
}

/** The long date of a meeting: weekday, day and month, first letter upper-cased. */
export function dateText(t: number | Date, locale: string): string {
  const f = new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long" });
  return upperFirst(f.format(t), locale);
}

/** An hour's label in the gutter in the locale's numeric hour form; none at midnight. */
export function hourLabel(hour: number, locale: string): string {
  if (hour === 0) return "";
  return new Intl.DateTimeFormat(locale, { hour: "numeric" }).format(new Date(2000, 0, 1, hour));
}

/** The invitation text's parts: the title (or the untitled word), the date with the start time, the address. */
export function inviteValues(
  m: Meeting,
  untitled: string,
  locale: string,
): { title: string; when: string; url: string } {
  return {
    title: m.title || untitled,
    when: `${dateText(m.startsAt, locale)} · ${timeText(m.startsAt, locale)}`,
    url: m.url,
  };
}
