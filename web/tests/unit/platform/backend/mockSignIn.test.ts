// The demo back end completes a sign-in link as the hosted one does: only for
// the flow started in this page, within ten minutes, as the account typed.
import { describe, expect, it } from "vitest";
import { MockBackend } from "../../../../src/platform/backend/mock";
import type { Kv } from "../../../../src/platform/backend/kv";

function memoryKv(): Kv {
  const map = new Map<string, string>();
  return {
    get: async (k) => map.get(k) ?? null,
    set: async (k, v) => void map.set(k, v),
    remove: async (k) => void map.delete(k),
  };
}

describe("demo sign-in callback links", () => {
  it("sign in the account typed, only while this page's flow waits", async () => {
    const t = { ms: 1_800_000_000_000 };
    const kv = memoryKv();
    const b = new MockBackend(kv, () => t.ms);
    const link = "velmora://auth/callback?code=abc";
    await expect(b.handleAuthCallback(link)).resolves.toBe(false);

    await b.signInWithMagicLink("bia@example.com");
    await expect(b.handleAuthCallback("velmora://auth/callback#access_token=a&refresh_token=r")).rejects.toThrow(
      /tokens are not accepted/,
    );
    // Another page (or the next run) over the same vault started nothing.
    await expect(new MockBackend(kv, () => t.ms).handleAuthCallback(link)).resolves.toBe(false);
    t.ms += 601_000;
    await expect(b.handleAuthCallback(link)).resolves.toBe(false);

    await b.signInWithMagicLink("bia@example.com");
    t.ms += 600_000;
    await expect(b.handleAuthCallback(link)).resolves.toBe(true);
    expect((await b.getUser())?.email).toBe("bia@example.com");
    await expect(b.handleAuthCallback(link)).resolves.toBe(false);
  });
});

describe("the demo session shared by every window", () => {
  it("a sign-in or sign-out in one page shows at the next read in another", async () => {
    const kv = memoryKv();
    const bar = new MockBackend(kv);
    const login = new MockBackend(kv);
    await login.verifyEmailCode("ana@example.com", "12345678");
    expect((await bar.getUser())?.email).toBe("ana@example.com");

    await bar.signOut();
    await expect(login.getUser()).resolves.toBeNull();

    await bar.signInWithPassword("bia@example.com");
    expect((await login.getUser())?.email).toBe("bia@example.com");
  });

  it("a page whose vault fails keeps its own user", async () => {
    const broken: Kv = {
      get: async () => Promise.reject(new Error("no vault")),
      set: async () => Promise.reject(new Error("no vault")),
      remove: async () => Promise.reject(new Error("no vault")),
    };
    const b = new MockBackend(broken);
    await b.signInWithPassword("ana@example.com");
    expect((await b.getUser())?.email).toBe("ana@example.com");
    await b.signOut();
    await expect(b.getUser()).resolves.toBeNull();
  });
});
