// A small stale-while-revalidate cache shared by every window through the
// pages' common localStorage. A view shows the cached copy at once, fetches
// again only when it is too old, lets one window at a time fetch an entry
// (a lock with an expiry), and tells the other windows when it wrote a copy.
// Entries are partitioned by user and by the organisation the user acts for.

import { useCallback, useSyncExternalStore } from "react";
import { inShell } from "./bridge";
import { NativeEvents, broadcast } from "./events";
import { listenerSet } from "./store";

export const CACHE_PREFIX = "vt.swr.v1|";
export const LOCK_MS = 15_000;
export const SWR_EVENT = "vt://swr";

export type CacheStorage = Pick<Storage, "getItem" | "setItem" | "removeItem" | "key" | "length">;

export interface CacheScope {
  userId: string;
  orgId: string | null;
  /** The cache's generation when the scope was taken (`cacheEpoch`): a write for it after a sign-out is dropped. */
  epoch?: number;
}

export interface CacheEntry<T = unknown> {
  v: T;
  at: number;
}

/** The page's localStorage, or null when it is missing or refuses access. */
export function cacheStorage(): CacheStorage | null {
  try {
    const s = typeof window === "undefined" ? undefined : window.localStorage;
    if (!s) return null;
    s.getItem(CACHE_PREFIX); // access can throw when storage is refused
    return s;
  } catch {
    return null;
  }
}

export function cacheKey(scope: CacheScope, name: string): string {
  return `${CACHE_PREFIX}${scope.userId}|${scope.orgId || "-"}|${name}`;
}

export function orgKey(userId: string): string {
  return `${CACHE_PREFIX}${userId}|@org`;
}

const lockKey = (key: string) => `${key}|lock`;

/**
 * The cache's generation, shared by every window. A sign-out moves it on
 * before it clears the cache, and a write names the generation its fetch began
 * in: an answer that comes back after the sign-out (a fetch of another window,
 * still under way) is dropped instead of putting the account back. It lives
 * beside the entries, not among them, so clearing them keeps it.
 */
export const EPOCH_KEY = "vt.swr.epoch";

function safeGet(s: CacheStorage | null, key: string): string | null {
  if (!s) return null;
  try {
    return s.getItem(key);
  } catch {
    return null;
  }
}

function safeSet(s: CacheStorage | null, key: string, value: string): boolean {
  if (!s) return false;
  try {
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function safeRemove(s: CacheStorage | null, key: string): void {
  try {
    s?.removeItem(key);
  } catch {
    // A storage that refuses removal keeps the key; readers treat it as they find it.
  }
}

export function readEntry<T = unknown>(s: CacheStorage | null, key: string): CacheEntry<T> | null {
  const raw = safeGet(s, key);
  if (raw === null) return null;
  try {
    const o: unknown = JSON.parse(raw);
    if (typeof o !== "object" || o === null || !("v" in o)) return null;
    const at = (o as { at?: unknown }).at;
    if (typeof at !== "number" || !Number.isFinite(at)) return null;
    return { v: (o as { v: T }).v, at };
  } catch {
    return null;
  }
}

export function writeEntry<T>(s: CacheStorage | null, key: string, value: T, time = Date.now()): CacheEntry<T> {
  const entry = { v: value, at: time };
  safeSet(s, key, JSON.stringify(entry));
  safeRemove(s, lockKey(key));
  return entry;
}

export function isFresh(entry: CacheEntry | null | undefined, limitMs: number, time = Date.now()): boolean {
  if (!entry) return false;
  const age = time - entry.at;
  return age >= 0 && age < limitMs;
}

/** True when this window may fetch the entry now; another window's recent lock says no. */
export function takeLock(s: CacheStorage | null, key: string, time = Date.now(), lockMs = LOCK_MS): boolean {
  if (!s) return true;
  const held = Number(safeGet(s, lockKey(key)) ?? 0);
  if (Number.isFinite(held) && held !== 0 && time - held >= 0 && time - held < lockMs) return false;
  safeSet(s, lockKey(key), String(time));
  return true;
}

export function releaseLock(s: CacheStorage | null, key: string): void {
  safeRemove(s, lockKey(key));
}

/** The generation writes begun now belong to (0 before any sign-out, and without storage). */
export function cacheEpoch(s: CacheStorage | null = cacheStorage()): number {
  const n = Number(safeGet(s, EPOCH_KEY) ?? 0);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

/** Starts a new generation: whatever was begun before it writes nothing. */
export function advanceEpoch(s: CacheStorage | null = cacheStorage()): number {
  const next = cacheEpoch(s) + 1;
  safeSet(s, EPOCH_KEY, String(next));
  return next;
}

export function storedOrg(s: CacheStorage | null, userId: string): string | null {
  return safeGet(s, orgKey(userId)) || null;
}

function allKeys(s: CacheStorage): string[] {
  const keys: string[] = [];
  try {
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null) keys.push(k);
    }
  } catch {
    // What could be listed is what gets cleared.
  }
  return keys;
}

/** Removes every cache key, except the kept scope's entries and its user's organisation key. */
export function clearCache(s: CacheStorage | null, keep?: CacheScope | null): number {
  if (!s) return 0;
  const keepPrefix = keep ? `${CACHE_PREFIX}${keep.userId}|${keep.orgId || "-"}|` : null;
  const keepOrg = keep ? orgKey(keep.userId) : null;
  let removed = 0;
  for (const k of allKeys(s)) {
    if (!k.startsWith(CACHE_PREFIX)) continue;
    if (keepPrefix && (k.startsWith(keepPrefix) || k === keepOrg)) continue;
    safeRemove(s, k);
    removed++;
  }
  return removed;
}

/** Records the organisation the user now acts for; a change clears every other scope. */
export function switchOrg(s: CacheStorage | null, userId: string, orgId: string | null): boolean {
  const next = orgId || null;
  if (storedOrg(s, userId) === next) return false;
  clearCache(s, { userId, orgId: next });
  if (next) safeSet(s, orgKey(userId), next);
  else safeRemove(s, orgKey(userId));
  return true;
}

// ---- change notices across the page and the windows ------------------------------

type Listener = (key: string) => void;

/** How the cache hears and tells the other windows; the page wires it to the shell. */
export interface CachePort {
  inShell: boolean;
  emit(payload: { key: string }): void;
  listen(handler: (payload: unknown) => void): void;
}

const shellPort: CachePort = {
  inShell,
  emit: (payload) => void broadcast(SWR_EVENT, payload),
  listen: (handler) => void NativeEvents.onSwr(handler),
};

// One broken listener keeps none of the others from hearing a change (the set reports its error).
const listeners = listenerSet<[key: string]>();
let port: CachePort | null = shellPort;
let installed = false;

/** Replaces how notices reach other windows (tests); null sends and hears nothing. */
export function setCachePort(p: CachePort | null): void {
  port = p;
}

function notify(key: string): void {
  listeners.emit(key);
}

function install(): void {
  if (installed) return;
  installed = true;
  if (typeof window !== "undefined") {
    window.addEventListener("storage", (e) => {
      if (e.key) notify(e.key);
    });
  }
  if (port?.inShell) {
    port.listen((payload) => {
      const key = typeof payload === "object" && payload !== null ? (payload as { key?: unknown }).key : undefined;
      if (typeof key === "string") notify(key);
    });
  }
}

export function subscribeCache(cb: Listener): () => void {
  install();
  return listeners.add(cb);
}

/**
 * Stores the value and tells every window. With the generation the fetch began
 * in (`cacheEpoch`), a value whose generation has ended since (a sign-out came
 * meanwhile) is dropped: nothing is written, nobody is told, and null answers.
 */
export function putEntry<T>(key: string, value: T, time = Date.now(), epoch?: number): CacheEntry<T> | null {
  const s = cacheStorage();
  if (epoch !== undefined && epoch !== cacheEpoch(s)) return null;
  const entry = writeEntry(s, key, value, time);
  notify(key);
  if (port?.inShell) port.emit({ key });
  return entry;
}

export function invalidateAll(): void {
  notify("*");
  if (port?.inShell) port.emit({ key: "*" });
}

/**
 * The account ends here (a sign-out): a new generation first, so no fetch under
 * way puts anything back, then nothing of the cache stays, and every window is told.
 */
export function endAccountCache(): void {
  const s = cacheStorage();
  advanceEpoch(s);
  if (clearCache(s) > 0) invalidateAll();
}

/** The cache scope of a user; re-renders on every cache change so an organisation switch shows at once. */
export function useCacheScope(userId: string | null | undefined): CacheScope | null {
  const getOrg = useCallback(() => (userId ? storedOrg(cacheStorage(), userId) : null), [userId]);
  const orgId = useSyncExternalStore(subscribeCache, getOrg, getOrg);
  return userId ? { userId, orgId } : null;
}

export function cacheAgeText(writtenAt: number, now: number, locale: string): string {
  const s = Math.max(0, Math.round((now - writtenAt) / 1000));
  const fmt = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  if (s < 60) return fmt.format(0, "second");
  if (s < 3600) return fmt.format(-Math.floor(s / 60), "minute");
  if (s < 86_400) return fmt.format(-Math.floor(s / 3600), "hour");
  return fmt.format(-Math.floor(s / 86_400), "day");
}

export interface RevalidateOptions<T> {
  scope: CacheScope;
  name: string;
  limitMs: number;
  fetch: () => Promise<T>;
  now?: () => number;
}

/**
 * One pass of read-with-revalidation: answers what the cache holds now and,
 * when that is stale and no other window is fetching, fetches and stores.
 * Listeners of the key hear the new copy; failures leave the old one.
 */
export async function revalidate<T>(o: RevalidateOptions<T>): Promise<CacheEntry<T> | null> {
  const s = cacheStorage();
  const key = cacheKey(o.scope, o.name);
  const now = o.now ?? Date.now;
  const cached = readEntry<T>(s, key);
  if (isFresh(cached, o.limitMs, now())) return cached;
  if (!takeLock(s, key, now())) return cached;
  const epoch = cacheEpoch(s);
  try {
    const v = await o.fetch();
    return putEntry(key, v, now(), epoch);
  } catch {
    releaseLock(s, key);
    return cached;
  }
}
