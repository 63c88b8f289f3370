// The bell's list as a value: the one rule for adding, marking and clearing
// entries (the native side keeps the same one), the ids that make each kind
// appear at most once an hour (a day for the virtual cable), and the time an
// entry shows.
import type { AppNotification } from "../../platform/types";

/** The list never holds more entries than this; the oldest go first. */
export const NOTIFICATION_CAP = 50;

export type NotificationOp = "push" | "read" | "clear";

/** Newest first by `at`, one entry per id, at most NOTIFICATION_CAP. */
export function applyNotificationOp(
  list: readonly AppNotification[],
  op: NotificationOp,
  item?: AppNotification | null,
  id?: string | null,
): AppNotification[] {
  if (op === "clear") return [];
  if (op === "read") return list.map((n) => (!id || n.id === id ? { ...n, read: true } : n));
  if (!item || list.some((n) => n.id === item.id)) return [...list];
  return [item, ...list].sort((a, b) => b.at - a.at).slice(0, NOTIFICATION_CAP);
}

/** The creation time in ISO 8601 (UTC) cut to its date and hour: "2026-03-02T10". */
export const hourKey = (at: number): string => new Date(at).toISOString().slice(0, 13);
/** Its date alone: "2026-03-02". */
export const dateKey = (at: number): string => new Date(at).toISOString().slice(0, 10);

/** A new, unread entry. */
export function makeNotification(
  kind: string,
  id: string,
  at: number,
  params: Record<string, string> = {},
): AppNotification {
  return { id, kind, at, read: false, params };
}

export const unreadCount = (list: readonly AppNotification[]): number => list.filter((n) => !n.read).length;

/**
 * When an entry was made, as the interface locale says it: "now" below a
 * minute, minutes ago below an hour, the time on the same day, else the date.
 */
export function notificationTime(at: number, now: number, locale: string): string {
  const s = Math.max(0, Math.round((now - at) / 1000));
  const rel = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  if (s < 60) return rel.format(0, "second");
  if (s < 3600) return rel.format(-Math.floor(s / 60), "minute");
  const d = new Date(at);
  const today = new Date(now);
  const sameDay =
    d.getFullYear() === today.getFullYear() && d.getMonth() === today.getMonth() && d.getDate() === today.getDate();
  return sameDay
    ? d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" })
    : d.toLocaleDateString(locale, { day: "2-digit", month: "2-digit" });
}
