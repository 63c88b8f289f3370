// The demo back end completes a sign-in link as the hosted one does: only for
// the flow started in this page, within ten minutes, as the account typed; a
// link nothing waits for asks for a new one. Its code checks refuse what the
// hosted service would.
import { describe, expect, it } from "vitest";
import { MockBackend } from "../../../../src/platform/backend/mock";
import type { Kv } from "../../../../src/platform/backend/kv";
import { SIGNIN_LINK_STALE } from "../../../../src/platform/backend/authCallback";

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
    await expect(b.handleAuthCallback("https://example.com/auth/callback?code=abc")).resolves.toBe(false);
    await expect(b.handleAuthCallback(link)).rejects.toThrow(SIGNIN_LINK_STALE);

    await b.signInWithMagicLink("bia@example.com");
    await expect(b.handleAuthCallback("velmora://auth/callback#access_token=a&refresh_token=r")).rejects.toThrow(
      /tokens are not accepted/,
    );
    // Another page (or the next run) over the same vault started nothing.
    await expect(new MockBackend(kv, () => t.ms).handleAuthCallback(link)).rejects.toThrow(SIGNIN_LINK_STALE);
    t.ms += 601_000;
    await expect(b.handleAuthCallback(link)).rejects.toThrow(SIGNIN_LINK_STALE);

    await b.signInWithMagicLink("bia@example.com");
    t.ms += 600_000;
    await expect(b.handleAuthCallback(link)).resolves.toBe(true);
    expect((await b.getUser())?.email).toBe("bia@example.com");
    // A second copy of the link that signed the user in has nothing left to do.
    await expect(b.handleAuthCallback(link)).resolves.toBe(false);
  });
});

describe("the demo session", () => {
  it("is the vault's, one for every window: a sign-out in one ends it in the others", async () => {
    const kv = memoryKv();
    const signingIn = new MockBackend(kv);
    const bar = new MockBackend(kv);
    await signingIn.signInWithPassword("ana@example.com");
    expect((await bar.getUser())?.email).toBe("ana@example.com");
    expect((await bar.getProfile())?.email).toBe("ana@example.com");

    await signingIn.signOut();
    expect(await bar.getUser()).toBeNull();
    expect(await bar.getProfile()).toBeNull();
  });
});

describe("demo code checks", () => {
  it.each([
    ["123456", true],
    ["1234567890", true],
    ["000000", false],
    ["12345", false],
    ["12345678901", false],
    ["12 345", false],
  ])("the e-mail code %j signs in: %s", async (code, ok) => {
    const b = new MockBackend(memoryKv(), () => 0);
    const done = b.verifyEmailCode("ana@example.com", code);
    if (ok) {
      await done;
      expect((await b.getUser())?.email).toBe("ana@example.com");
    } else await expect(done).rejects.toThrow("Token has expired or is invalid");
  });

  it.each([
    ["123456", true],
    ["000000", false],
    ["1234567", false],
    ["12345", false],
  ])("the authenticator code %j passes: %s", async (code, ok) => {
    const b = new MockBackend(memoryKv(), () => 0);
    if (ok) await expect(b.verifyMfa(code)).resolves.toBeUndefined();
    else await expect(b.verifyMfa(code)).rejects.toThrow("Invalid TOTP code entered");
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
