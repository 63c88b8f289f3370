import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CACHE_PREFIX,
  cacheAgeText,
  cacheEpoch,
  cacheKey,
  clearCache,
  endAccountCache,
  invalidateAll,
  isFresh,
  orgKey,
  putEntry,
  readEntry,
  releaseLock,
  revalidate,
  setCachePort,
  storedOrg,
  subscribeCache,
  switchOrg,
  takeLock,
  writeEntry,
  type CacheStorage,
} from "../../../src/platform/cache";

const T = 1_700_000_000_000;

/** localStorage stand-in that can be told to refuse writes. */
class MemStorage implements CacheStorage {
  map = new Map<string, string>();
  refuse = false;
  get length() {
    return this.map.size;
  }
  key(i: number) {
    return Array.from(this.map.keys())[i] ?? null;
  }
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.refuse) throw new Error("QuotaExceededError");
    this.map.set(k, v);
  }
  removeItem(k: string) {
    if (this.refuse) throw new Error("SecurityError");
    this.map.delete(k);
  }
  clear() {
    this.map.clear();
  }
}

describe("entries and locks", () => {
  const s = new MemStorage();
  const key = cacheKey({ userId: "u1", orgId: null }, "profile");
  beforeEach(() => s.clear());

  it("keys partition by user and organisation", () => {
    expect(key).toBe("vt.swr.v1|u1|-|profile");
    expect(cacheKey({ userId: "u1", orgId: "o9" }, "brand")).toBe("vt.swr.v1|u1|o9|brand");
    expect(orgKey("u1")).toBe("vt.swr.v1|u1|@org");
  });

  it("an entry written at T with limit 30,000 is fresh at T+29,999 and stale at T+30,000, never when stamped ahead", () => {
    const e = writeEntry(s, key, { a: 1 }, T);
    expect(readEntry(s, key)).toEqual(e);
    expect(isFresh(e, 30_000, T + 29_999)).toBe(true);
    expect(isFresh(e, 30_000, T + 30_000)).toBe(false);
    expect(isFresh(e, 30_000, T - 1)).toBe(false);
    expect(isFresh(null, 30_000, T)).toBe(false);
  });

  it.each<[string, string]>([
    ["v without at", '{"v":1}'],
    ["at not a number", '{"v":1,"at":"1"}'],
    ["no v", '{"at":1}'],
    ["not JSON", "{oops"],
    ["JSON null", "null"],
  ])("a stored %s reads as none", (_n, raw) => {
    s.setItem(key, raw);
    expect(readEntry(s, key)).toBeNull();
  });

  it("a lock taken at T blocks at T+14,999 and not at T+15,000; a write or release drops it", () => {
    expect(takeLock(s, key, T)).toBe(true);
    expect(takeLock(s, key, T + 14_999)).toBe(false);
    expect(takeLock(s, key, T + 15_000)).toBe(true);
    writeEntry(s, key, 1, T + 15_001);
    expect(takeLock(s, key, T + 15_002)).toBe(true);
    releaseLock(s, key);
    expect(takeLock(s, key, T + 15_003)).toBe(true);
  });

  it("a lock stamped in the future or unreadable does not block", () => {
    s.setItem(`${key}|lock`, String(T + 5000));
    expect(takeLock(s, key, T)).toBe(true);
    s.setItem(`${key}|lock`, "junk");
    expect(takeLock(s, key, T + 1)).toBe(true);
  });

  it("missing or refusing storage never throws: reads none, lock granted, clear counts 0", () => {
    expect(readEntry(null, key)).toBeNull();
    expect(takeLock(null, key, T)).toBe(true);
    expect(clearCache(null)).toBe(0);
    s.refuse = true;
    expect(() => writeEntry(s, key, 1, T)).not.toThrow();
    expect(takeLock(s, key, T)).toBe(true);
    expect(() => switchOrg(s, "u1", "o1")).not.toThrow();
    s.refuse = false;
  });
});

describe("organisation switch and clearing", () => {
  const s = new MemStorage();
  beforeEach(() => {
    s.clear();
    s.setItem("unrelated", "x");
    writeEntry(s, cacheKey({ userId: "u1", orgId: "A" }, "brand"), 1, T);
    writeEntry(s, cacheKey({ userId: "u1", orgId: "B" }, "brand"), 2, T);
    writeEntry(s, cacheKey({ userId: "u1", orgId: null }, "profile"), 3, T);
    writeEntry(s, cacheKey({ userId: "u2", orgId: null }, "profile"), 4, T);
  });

  it("from none to none answers false and changes nothing", () => {
    const before = new Map(s.map);
    expect(switchOrg(s, "u1", null)).toBe(false);
    expect(switchOrg(s, "u1", "")).toBe(false);
    expect(s.map).toEqual(before);
  });

  it("from A to B keeps only the new scope and stores B", () => {
    s.setItem(orgKey("u1"), "A");
    expect(switchOrg(s, "u1", "B")).toBe(true);
    expect(storedOrg(s, "u1")).toBe("B");
    expect(Array.from(s.map.keys()).sort()).toEqual(
      [orgKey("u1"), cacheKey({ userId: "u1", orgId: "B" }, "brand"), "unrelated"].sort(),
    );
    expect(switchOrg(s, "u1", null)).toBe(true);
    expect(storedOrg(s, "u1")).toBeNull();
  });

  it("clearCache without a scope removes every cache key and counts them", () => {
    expect(clearCache(s)).toBe(4);
    expect(Array.from(s.map.keys())).toEqual(["unrelated"]);
  });
});

describe("change notices", () => {
  const emitted: unknown[] = [];
  let remoteHandler: ((p: unknown) => void) | null = null;
  beforeEach(() => {
    localStorage.clear();
    emitted.length = 0;
    setCachePort({
      inShell: true,
      emit: (p) => emitted.push(p),
      listen: (h) => {
        remoteHandler = h;
      },
    });
  });
  afterEach(() => setCachePort(null));

  it('putEntry writes, tells local listeners and the other windows; invalidateAll sends "*"', () => {
    const heard: string[] = [];
    const off = subscribeCache((k) => heard.push(k));
    const key = cacheKey({ userId: "u", orgId: null }, "features");
    putEntry(key, { x: 1 }, T);
    invalidateAll();
    expect(heard).toEqual([key, "*"]);
    expect(emitted).toEqual([{ key }, { key: "*" }]);
    expect(readEntry(localStorage, key)).toEqual({ v: { x: 1 }, at: T });
    off();
    putEntry(key, 2, T);
    expect(heard).toHaveLength(2);
  });

  it('hears other windows through "vt://swr" and the storage event; keyless storage events are ignored', () => {
    const heard: string[] = [];
    const off = subscribeCache((k) => heard.push(k));
    remoteHandler?.({ key: "vt.swr.v1|u|-|brand" });
    remoteHandler?.({ nokey: true });
    window.dispatchEvent(new StorageEvent("storage", { key: "vt.swr.v1|u|-|agenda-range" }));
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    expect(heard).toEqual(["vt.swr.v1|u|-|brand", "vt.swr.v1|u|-|agenda-range"]);
    off();
  });
});

describe("revalidation", () => {
  const scope = { userId: "u", orgId: null };
  beforeEach(() => localStorage.clear());

  it("fresh copies are not fetched; stale ones are, once per lock; failures keep the old copy and free the lock", async () => {
    const fetch = vi.fn(async () => "new");
    putEntry(cacheKey(scope, "agenda-upcoming"), "old", T);
    expect((await revalidate({ scope, name: "agenda-upcoming", limitMs: 1000, fetch, now: () => T + 999 }))?.v).toBe(
      "old",
    );
    expect(fetch).not.toHaveBeenCalled();

    const key = cacheKey(scope, "agenda-upcoming");
    takeLock(localStorage, key, T + 2000);
    expect((await revalidate({ scope, name: "agenda-upcoming", limitMs: 1000, fetch, now: () => T + 2001 }))?.v).toBe(
      "old",
    );
    expect(fetch).not.toHaveBeenCalled();

    const failing = vi.fn(async () => {
      throw new Error("HTTP 500");
    });
    expect(
      (await revalidate({ scope, name: "agenda-upcoming", limitMs: 1000, fetch: failing, now: () => T + 20_000 }))?.v,
    ).toBe("old");
    expect(localStorage.getItem(`${key}|lock`)).toBeNull();

    expect(await revalidate({ scope, name: "agenda-upcoming", limitMs: 1000, fetch, now: () => T + 20_001 })).toEqual({
      v: "new",
      at: T + 20_001,
    });
  });
});

describe("sign-out and answers still under way", () => {
  const scope = { userId: "u", orgId: null };
  const key = cacheKey(scope, "profile");
  let emitted: unknown[] = [];
  beforeEach(() => {
    localStorage.clear();
    emitted = [];
    setCachePort({ inShell: true, emit: (p) => emitted.push(p), listen: () => {} });
  });
  afterEach(() => setCachePort(null));

  it("an answer begun before a sign-out (here or in another window) is dropped: nothing written, nobody told", async () => {
    const heard: string[] = [];
    const off = subscribeCache((k) => heard.push(k));
    putEntry(key, { email: "ana@example.com" }, T, cacheEpoch());
    let answer!: (v: unknown) => void;
    const pending = revalidate({
      scope,
      name: "agenda-upcoming",
      limitMs: 1000,
      fetch: () => new Promise((ok) => (answer = ok)),
      now: () => T,
    });
    const begun = cacheEpoch();

    endAccountCache();
    expect(Object.keys(localStorage).filter((k) => k.startsWith(CACHE_PREFIX))).toEqual([]);
    expect(heard).toEqual([key, "*"]);

    // Answers that come now belong to the account that is gone.
    answer(["meeting"]);
    expect(await pending).toBeNull();
    expect(putEntry(key, { email: "ana@example.com" }, T + 5, begun)).toBeNull();
    expect(Object.keys(localStorage).filter((k) => k.startsWith(CACHE_PREFIX))).toEqual([]);
    expect(heard).toEqual([key, "*"]);
    expect(emitted).toEqual([{ key }, { key: "*" }]);

    // The generation outlives the clearing, so the next sign-in's writes go through.
    expect(cacheEpoch()).toBe(begun + 1);
    expect(putEntry(key, { email: "bia@example.com" }, T + 9, cacheEpoch())?.v).toEqual({ email: "bia@example.com" });
    off();
  });
});

describe("cacheAgeText", () => {
  const rtf = new Intl.RelativeTimeFormat("en-US", { numeric: "auto" });
  it.each<[number, string]>([
    [59, rtf.format(0, "second")],
    [61, rtf.format(-1, "minute")],
    [3599, rtf.format(-59, "minute")],
    [7200, rtf.format(-2, "hour")],
    [25 * 3600, rtf.format(-1, "day")],
    [-30, rtf.format(0, "second")],
  ])("%i seconds after the write", (s, want) => {
    expect(cacheAgeText(T, T + s * 1000, "en-US")).toBe(want);
  });
  it('says "now" and "yesterday" in words', () => {
    expect(cacheAgeText(T, T + 59_000, "en-US")).toBe("now");
    expect(cacheAgeText(T, T + 25 * 3600_000, "en-US")).toBe("yesterday");
    expect(CACHE_PREFIX).toBe("vt.swr.v1|");
  });
});
