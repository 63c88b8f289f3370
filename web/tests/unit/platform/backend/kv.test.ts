import { describe, expect, it, vi } from "vitest";
import { keepingWrites, KV_RETRY_FIRST_MS, KV_RETRY_MAX_MS, type Kv } from "../../../../src/platform/backend/kv";

// A store that refuses writes while `locked`, as the vault does while another
// process holds its file.
function lockedStore() {
  const data = new Map<string, string>();
  const s = {
    locked: true,
    data,
    async get(k: string) {
      return data.get(k) ?? null;
    },
    async set(k: string, v: string) {
      if (s.locked) throw new Error("auth.json.lock is held by another process");
      data.set(k, v);
    },
    async remove(k: string) {
      if (s.locked) throw new Error("auth.json.lock is held by another process");
      data.delete(k);
    },
  };
  return s;
}

function manualTimer() {
  const due: { f: () => void; ms: number }[] = [];
  return {
    due,
    set: (f: () => void, ms: number) => due.push({ f, ms }),
    async fire() {
      const next = due.shift()!;
      next.f();
      // The retry's writes and its arming of the next wait settle in microtasks.
      for (let i = 0; i < 10; i++) await Promise.resolve();
      return next.ms;
    },
  };
}

describe("keepingWrites", () => {
  it("keeps a refused write, reads it back, and stores it once the lock is free", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = lockedStore();
    const t = manualTimer();
    const kv: Kv = keepingWrites(store, t);
    await expect(kv.set("session", "a")).rejects.toThrow(/lock/);
    expect(await kv.get("session")).toBe("a");
    // Still locked: the waits double, up to the longest.
    const waits = [];
    for (let i = 0; i < 7; i++) waits.push(await t.fire());
    expect(waits).toEqual([KV_RETRY_FIRST_MS, 4_000, 8_000, 16_000, 32_000, KV_RETRY_MAX_MS, KV_RETRY_MAX_MS]);
    store.locked = false;
    await t.fire();
    expect(store.data.get("session")).toBe("a");
    expect(t.due).toEqual([]); // nothing left to try
  });

  it("tries again only the newest write of a key, a removal included", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = lockedStore();
    const t = manualTimer();
    const kv = keepingWrites(store, t);
    await kv.set("session", "old").catch(() => {});
    await kv.remove("session").catch(() => {});
    expect(await kv.get("session")).toBeNull();
    store.data.set("session", "stale");
    store.locked = false;
    await t.fire();
    expect(store.data.has("session")).toBe(false);
  });

  it("does not hold an older write that failed after a newer one was stored", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let refuseFirst!: (e: Error) => void;
    const data = new Map<string, string>();
    const inner: Kv = {
      get: async (k) => data.get(k) ?? null,
      set: (k, v) =>
        v === "old" ? new Promise<void>((_, reject) => (refuseFirst = reject)) : (data.set(k, v), Promise.resolve()),
      remove: async (k) => void data.delete(k),
    };
    const t = manualTimer();
    const kv = keepingWrites(inner, t);
    const old = kv.set("session", "old");
    await kv.set("session", "new");
    refuseFirst(new Error("locked"));
    await expect(old).rejects.toThrow("locked");
    expect(await kv.get("session")).toBe("new");
    expect(t.due).toEqual([]);
  });
});
