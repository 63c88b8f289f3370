// The bar's reading of the user's upcoming meetings: reminders a few minutes
// before each starts (a bell entry and a desktop notification), and the meeting
// that is about to start or running now for the "soon" card.
//
// With the hosted back end the list lives in the shared cache, so every window
// shows the same list and one fetch serves them all; a reminder remembered here
// or already in the bell's list is never given twice.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import type { Meeting } from "../../platform/backend/records";
import type { AppNotification } from "../../platform/types";
import { currentLocale, uiText } from "../../platform/i18n/locale";
import {
  cacheEpoch,
  cacheKey,
  cacheStorage,
  putEntry,
  readEntry,
  releaseLock,
  subscribeCache,
  takeLock,
  useCacheScope,
} from "../../platform/cache";
import {
  PERIODS,
  dueReminders,
  meetingNotOver,
  meetingTimeLabel,
  minutesUntil,
  nextMeeting,
  reminderKey,
} from "../meetings";

export const UPCOMING_CACHE_NAME = "agenda-upcoming";
/** While there are meetings the clock that reminders are judged by ticks this often. */
export const REMINDER_TICK_MS = 15_000;
/** With no meeting near, the clock still looks this often (a suspended machine's timers run late). */
export const REMINDER_REST_MS = 60_000;
/** How near a meeting must be for the clock to tick: the "soon" card's 10 minutes, or the reminder's lead. */
const NEAR_MIN = 10;
export const UPCOMING_PERIOD_MS = PERIODS.barUpcomingMs;
export const UPCOMING_FRESH_MS = PERIODS.barUpcomingMs * PERIODS.barUpcomingFreshShare;
export const UPCOMING_FOCUS_FRESH_MS = PERIODS.barFocusFreshMs;

/** What the reminders read of the account hook. */
/**
 * How long the reminders' clock may wait from `now`: REMINDER_TICK_MS while a
 * meeting not over starts within the reminder's lead or the "soon" card's ten
 * minutes (or has begun), else until the first one comes that near, at most
 * REMINDER_REST_MS; null with no meeting left.
 */
export function reminderClockWait(meetings: readonly Meeting[], now: number, lead: number): number | null {
  const near = Math.max(NEAR_MIN, lead > 0 ? lead : 0) * 60_000;
  let wait = Infinity;
  for (const m of meetings) {
    if (!meetingNotOver(m, now)) continue;
    if (m.startsAt - now <= near) return REMINDER_TICK_MS;
    wait = Math.min(wait, m.startsAt - near - now);
  }
  return wait === Infinity ? null : Math.min(wait, REMINDER_REST_MS);
}

export interface ReminderAccount {
  ready: boolean;
  mode: string;
  user: { id: string } | null;
  listUpcomingMeetings(): Promise<Meeting[]>;
}

/** How a reminder reaches the desktop; a test gives its own. */
export interface ReminderPort {
  inShell: boolean;
  notifyOs(title: string, body: string): Promise<unknown>;
}

const shellPort: ReminderPort = { inShell, notifyOs: (t, b) => NativeBridge.notifyOs(t, b) };

/** The bell entry of a due reminder. */
export function reminderNotification(m: Meeting, now: number, locale: string): AppNotification {
  return {
    id: reminderKey(m),
    kind: "meeting",
    at: now,
    read: false,
    params: { title: m.title || uiText("agenda.untitled"), time: meetingTimeLabel(m, now, locale), room: m.id },
  };
}

/** The desktop notification's title and body. */
export function reminderTexts(m: Meeting, now: number, locale: string): { title: string; body: string } {
  const min = minutesUntil(m, now);
  return {
    title: min > 0 ? uiText("agenda.reminder.title", { min }) : uiText("agenda.reminder.now"),
    body: uiText("agenda.reminder.body", {
      title: m.title || uiText("agenda.untitled"),
      time: meetingTimeLabel(m, now, locale),
    }),
  };
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function cachedList(key: string | null): Meeting[] {
  if (!key) return [];
  const v = readEntry<Meeting[]>(cacheStorage(), key)?.v;
  return Array.isArray(v) ? v : [];
}

export function useAgendaReminders(
  account: ReminderAccount,
  reminderMinutes: number,
  push: (item: AppNotification) => void,
  knownIds: readonly string[],
  port: ReminderPort = shellPort,
) {
  const signedIn = !!account.user;
  const demo = account.mode === "mock";
  const canLoad = account.ready && (signedIn || demo);
  const hosted = account.mode === "supabase" && account.ready && signedIn;
  const scope = useCacheScope(hosted ? account.user!.id : null);
  const key = scope ? cacheKey(scope, UPCOMING_CACHE_NAME) : null;

  const [meetings, setMeetings] = useState<Meeting[]>(() => cachedList(key));
  const [error, setError] = useState("");
  const [now, setNow] = useState(() => Date.now());

  // Another window's copy (or a cleared cache) shows here too.
  useEffect(() => {
    setMeetings(cachedList(key));
    if (!key) return;
    return subscribeCache((k) => {
      if (k === key || k === "*") setMeetings(cachedList(key));
    });
  }, [key]);

  const acct = useRef(account);
  acct.current = account;
  const keyRef = useRef(key);
  keyRef.current = key;
  /** Loads the list; with a freshness, only when the cached copy is older and no other window is loading. */
  const load = useCallback(async (fresh: number | null) => {
    const a = acct.current;
    const k = keyRef.current;
    const s = cacheStorage();
    if (fresh !== null && fresh > 0 && k) {
      const entry = readEntry(s, k);
      if (entry && Date.now() - entry.at < fresh) return;
      if (!takeLock(s, k)) return;
    }
    const epoch = cacheEpoch(s);
    try {
      const list = await a.listUpcomingMeetings();
      if (k !== keyRef.current) return; // the user changed meanwhile
      if (k) putEntry(k, list, undefined, epoch);
      setMeetings(list);
      setError("");
    } catch (e) {
      if (k) releaseLock(s, k);
      setError(message(e));
    }
  }, []);

  useEffect(() => {
    if (!account.ready) return;
    if (!canLoad) {
      setMeetings([]);
      return;
    }
    void load(null);
    const timer = setInterval(() => void load(UPCOMING_FRESH_MS), UPCOMING_PERIOD_MS);
    const again = () => void load(UPCOMING_FOCUS_FRESH_MS);
    const shown = () => {
      if (document.visibilityState === "visible") again();
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", shown);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", shown);
    };
  }, [account.ready, canLoad, key, load]);

  // The clock ticks while a meeting is near; otherwise it waits for the next
  // one to come near (looking again at least every REMINDER_REST_MS).
  useEffect(() => {
    if (meetings.length === 0) return;
    let t: ReturnType<typeof setTimeout> | null = null;
    const look = () => {
      const at = Date.now();
      setNow(at);
      const wait = reminderClockWait(meetings, at, reminderMinutes);
      t = wait === null ? null : setTimeout(look, wait);
    };
    look();
    return () => {
      if (t !== null) clearTimeout(t);
    };
  }, [meetings, reminderMinutes]);

  const reminded = useRef(new Set<string>());
  const pushRef = useRef(push);
  pushRef.current = push;
  const portRef = useRef(port);
  portRef.current = port;
  useEffect(() => {
    const given = new Set([...knownIds, ...reminded.current]);
    for (const m of dueReminders(meetings, now, reminderMinutes, given)) {
      reminded.current.add(reminderKey(m));
      const locale = currentLocale();
      pushRef.current(reminderNotification(m, now, locale));
      const p = portRef.current;
      if (!p.inShell) continue;
      const { title, body } = reminderTexts(m, now, locale);
      p.notifyOs(title, body).catch((e) => console.warn("[agenda] notification:", e));
    }
  }, [meetings, now, reminderMinutes, knownIds]);

  const soon = useMemo(() => nextMeeting(meetings, now), [meetings, now]);
  const refresh = useCallback(() => void load(0), [load]);
  return { meetings, soon, now, error, refresh };
}
