// The agenda's meetings for the range on screen and the rooms live right now.
// They load at once, every minute, whenever the window gains focus and
// whenever the range changes; a failed load keeps what is shown (live rooms:
// none). With the hosted back end the last range loaded is kept in the shared
// cache, so reopening the same range shows it before the answer arrives.
import { useCallback, useEffect, useRef, useState } from "react";
import type { LiveRoom, Meeting } from "../../platform/backend/records";
import { cacheEpoch, cacheKey, cacheStorage, putEntry, readEntry, useCacheScope } from "../../platform/cache";
import { PERIODS } from "../meetings";

export const AGENDA_CACHE_NAME = "agenda-range";

/** What the agenda reads of the account hook. */
export interface AgendaAccount {
  ready: boolean;
  mode: string;
  user: { id: string } | null;
  listMeetingsRange(from: Date | number, to: Date | number): Promise<Meeting[]>;
  listLiveRooms(): Promise<LiveRoom[]>;
}

interface CachedRange {
  from: number;
  to: number;
  meetings: Meeting[];
}

/** Meetings can be shown with the demo back end, or once someone is signed in. */
export function canShowMeetings(account: Pick<AgendaAccount, "mode" | "user">): boolean {
  return account.mode === "mock" || !!account.user;
}

function cachedMeetings(key: string | null, from: number, to: number): Meeting[] | null {
  if (!key) return null;
  const e = readEntry<CachedRange>(cacheStorage(), key);
  const v = e?.v;
  if (!v || v.from !== from || v.to !== to || !Array.isArray(v.meetings)) return null;
  return v.meetings;
}

export function useAgendaData(account: AgendaAccount, from: Date, to: Date) {
  const f = from.getTime();
  const t = to.getTime();
  const hosted = account.mode === "supabase" && !!account.user;
  const scope = useCacheScope(hosted ? account.user!.id : null);
  const key = scope ? cacheKey(scope, AGENDA_CACHE_NAME) : null;
  const canShow = canShowMeetings(account);

  const [meetings, setMeetings] = useState<Meeting[]>(() => cachedMeetings(key, f, t) ?? []);
  const [liveRooms, setLiveRooms] = useState<LiveRoom[]>([]);
  // The range whose answer is on screen ("from|to"): until it is the one shown, the list may be a cached or empty stand-in.
  const [loadedFor, setLoadedFor] = useState("");

  // A new range shows its cached copy at once (only an exact match), else nothing until it loads.
  const shownRange = useRef(`${f}|${t}`);
  useEffect(() => {
    const r = `${f}|${t}`;
    if (shownRange.current === r) return;
    shownRange.current = r;
    setMeetings(cachedMeetings(key, f, t) ?? []);
  }, [f, t, key]);

  const acct = useRef(account);
  acct.current = account;
  const keyRef = useRef(key);
  keyRef.current = key;
  const gen = useRef(0);
  const load = useCallback(() => {
    const a = acct.current;
    if (!a.ready || !canShowMeetings(a)) return;
    const mine = ++gen.current;
    const epoch = cacheEpoch();
    a.listMeetingsRange(new Date(f), new Date(t)).then(
      (list) => {
        if (mine !== gen.current) return; // an answer for a range no longer shown
        setMeetings(list);
        setLoadedFor(`${f}|${t}`);
        if (keyRef.current) putEntry<CachedRange>(keyRef.current, { from: f, to: t, meetings: list }, undefined, epoch);
      },
      () => {},
    );
    a.listLiveRooms().then(
      (rooms) => mine === gen.current && setLiveRooms(rooms),
      () => mine === gen.current && setLiveRooms([]),
    );
  }, [f, t]);

  const ready = account.ready;
  useEffect(() => {
    if (!ready || !canShow) {
      setLiveRooms([]);
      if (ready) setMeetings([]);
      return;
    }
    load();
    const timer = setInterval(load, PERIODS.agendaMs);
    window.addEventListener("focus", load);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", load);
    };
  }, [ready, canShow, load, account.user?.id]);

  return { meetings, liveRooms, canShow, loaded: loadedFor === `${f}|${t}` };
}
