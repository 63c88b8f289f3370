// The page's account store inside the shell (the shared fake of the native
// side, the demo back end): every view of a page shares one start and one
// runtime push, the runtime follows the account, and only the sign-in window
// takes the waiting sign-in links.
import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

let shell: FakeShell;
let A: typeof import("../../../../src/features/account/useBackend");

const demoUser = JSON.stringify({ id: "u1", email: "ana@example.com", accessToken: "tok-1", name: "Ana" });

beforeEach(async () => {
  shell = installFakeShell({
    answers: { kv_get: ({ key }: Record<string, unknown>) => (key === "mock-user" ? demoUser : null) },
  });
  vi.resetModules();
  A = await import("../../../../src/features/account/useBackend");
});
afterEach(() => {
  delete window.__VELMORA__;
});

function View({ owner = false, seen }: { owner?: boolean; seen: string[] }) {
  const account = A.useBackend({ authOwner: owner });
  seen.push(account.user?.email ?? "-");
  return null;
}

// Waits (rendering as it goes) until `check` passes. The demo back end's code
// is loaded on demand, which on a busy machine takes more than waitFor's
// default second.
const until = (check: () => void) => waitFor(check, { timeout: 10_000 });

describe("account store", () => {
  it("starts once for every view of the page and pushes the runtime once it is ready", async () => {
    const seen: string[] = [];
    render(
      <>
        <View seen={seen} />
        <View seen={seen} />
      </>,
    );
    await until(() => expect(seen.slice(-2)).toEqual(["ana@example.com", "ana@example.com"]));
    await until(() => expect(shell.commands("set_runtime")).toHaveLength(1));
    expect(shell.commands("app_info")).toHaveLength(1);
    const pushed = shell.commands("set_runtime");
    expect(pushed[0]).toMatchObject({ runtime: { token: "tok-1", signedIn: true, userEmail: "ana@example.com" } });
  });

  it("pushes the runtime again only when what it carries changes", async () => {
    const seen: string[] = [];
    render(<View seen={seen} />);
    await until(() => expect(shell.commands("set_runtime")).toHaveLength(1));
    const store = (await import("../../../../src/features/account/accountStore")).accountStore();
    await act(() => store.refresh());
    expect(shell.commands("set_runtime")).toHaveLength(1);
    await act(async () => store.set({ user: null }));
    expect(shell.commands("set_runtime").at(-1)).toMatchObject({ runtime: { token: "", signedIn: false } });
  });

  it("clears every cached key of the account on a sign-out from the tray", async () => {
    const seen: string[] = [];
    render(<View owner seen={seen} />);
    await until(() => expect(seen.at(-1)).toBe("ana@example.com"));
    await until(() => expect(shell.listenerCount("vt://sign-out")).toBe(1));
    localStorage.setItem("vt.swr.v1|u1|-|profile", JSON.stringify({ v: { email: "ana@example.com" }, at: 1 }));
    localStorage.setItem("vt.swr.v1|u1|@org", "o1");
    localStorage.setItem("vt.swr.v1|u1|o1|brand", JSON.stringify({ v: {}, at: 1 }));
    localStorage.setItem("vt-ui-locale", "pt-BR");
    await act(async () => shell.fire("vt://sign-out"));
    await until(() => expect(seen.at(-1)).toBe("-"));
    const left = Object.keys(localStorage);
    expect(left.filter((k) => k.startsWith("vt.swr.v1|"))).toEqual([]);
    expect(left).toContain("vt-ui-locale");
  });

  it("a window that takes the account from the shared cache connects to the same server as the one that fetched it", async () => {
    const first: string[] = [];
    const view = render(<View seen={first} />);
    await until(() => expect(shell.commands("set_runtime")).toHaveLength(1));
    expect(shell.commands("set_runtime")[0]).toMatchObject({ runtime: { serverUrl: "ws://127.0.0.1:8010" } });
    view.unmount();

    // Another page: a new store, the cache entry still fresh, so no second fetch.
    vi.resetModules();
    A = await import("../../../../src/features/account/useBackend");
    render(<View seen={[]} />);
    await until(() => expect(shell.commands("set_runtime")).toHaveLength(2));
    expect(shell.commands("set_runtime")[1]).toMatchObject({ runtime: { serverUrl: "ws://127.0.0.1:8010" } });
  });

  it("leaves the waiting sign-in links to the sign-in window, which takes them at start and on each new link", async () => {
    shell.answers.take_deep_links = ["velmora://auth/callback?code=abc", "https://elsewhere.example/x"];
    const seen: string[] = [];
    render(<View seen={seen} />);
    await until(() => expect(seen.at(-1)).toBe("ana@example.com"));
    expect(shell.commands("take_deep_links")).toHaveLength(0);
    expect(shell.listenerCount("vt://deeplink")).toBe(0);

    render(<View owner seen={[]} />);
    await until(() => expect(shell.commands("take_deep_links")).toHaveLength(1));
    expect(shell.listenerCount("vt://deeplink")).toBe(1);
    await act(async () => shell.fire("vt://deeplink"));
    await until(() => expect(shell.commands("take_deep_links")).toHaveLength(2));
  });
});

describe("a sign-out that another window sees first", () => {
  // Every window reads the session again on "vt://auth", and each one that
  // finds it gone moves the shared cache's generation. A window whose read
  // was still out then read that as a sign-out overtaking it, dropped what it
  // read and never read again: the sign-in window kept its phase "ready".
  it("still signs this window out once its read comes back", async () => {
    shell.answers.kv_get = ({ key }: Record<string, unknown>) => shell.vault.get(String(key)) ?? null;
    shell.vault.set("mock-user", demoUser);
    const seen: string[] = [];
    render(<View owner seen={seen} />);
    await until(() => expect(seen.at(-1)).toBe("ana@example.com"));

    // Signed out elsewhere; this window's read of the vault is slow to answer.
    shell.vault.delete("mock-user");
    let answer: (() => void) | null = null;
    shell.answers.kv_get = ({ key }: Record<string, unknown>) =>
      new Promise((ok) => (answer = () => ok(shell.vault.get(String(key)) ?? null)));
    await act(async () => shell.fire("vt://auth"));
    await until(() => expect(answer).not.toBeNull());
    // Another window finds the session gone before this read comes back.
    (await import("../../../../src/platform/cache")).endAccountCache();
    shell.answers.kv_get = ({ key }: Record<string, unknown>) => shell.vault.get(String(key)) ?? null;
    await act(async () => answer!());
    await until(() => expect(seen.at(-1)).toBe("-"));
  });
});

describe("a sign-out while the account is being fetched", () => {
  // A demo back end whose profile answer the test lets go of: a fetch still under way.
  let letProfileGo: (() => void) | null;
  let profileAsked: boolean;
  let slow: { hold: boolean };
  beforeEach(async () => {
    localStorage.clear();
    // The vault as the native side keeps it: the fake's own.
    shell.answers.kv_get = ({ key }: Record<string, unknown>) => shell.vault.get(String(key)) ?? null;
    shell.vault.set("mock-user", demoUser);
    letProfileGo = null;
    profileAsked = false;
    vi.resetModules();
    const { MockBackend } = await import("../../../../src/platform/backend/mock");
    class SlowProfile extends MockBackend {
      hold = false;
      override async getProfile() {
        if (this.hold) {
          profileAsked = true;
          await new Promise<void>((ok) => (letProfileGo = ok));
        }
        return super.getProfile();
      }
    }
    const backend = new SlowProfile();
    slow = backend;
    vi.doMock("../../../../src/platform/backend", async (original) => ({
      ...(await original<typeof import("../../../../src/platform/backend")>()),
      getBackend: async () => backend,
    }));
    A = await import("../../../../src/features/account/useBackend");
  });
  afterEach(() => vi.doUnmock("../../../../src/platform/backend"));
  const accountKeys = () => Object.keys(localStorage).filter((k) => k.startsWith("vt.swr.v1|"));

  it.each<[string, (account: ReturnType<typeof A.useBackend>) => Promise<unknown>]>([
    ["the tray's, in the sign-in window", async () => shell.fire("vt://sign-out")],
    ["the settings'", (account) => account.signOut()],
    [
      // This window has heard nothing yet: only the shared storage and the vault have changed.
      "another window's",
      async () => {
        shell.vault.delete("mock-user");
        (await import("../../../../src/platform/cache")).endAccountCache();
      },
    ],
  ])("%s: the answer that comes after it writes nothing of the account", async (who, signOut) => {
    let account!: ReturnType<typeof A.useBackend>;
    function Owner() {
      account = A.useBackend({ authOwner: true });
      return null;
    }
    render(<Owner />);
    await until(() => expect(account.user?.email).toBe("ana@example.com"));
    await until(() => expect(accountKeys()).toEqual(["vt.swr.v1|u1|-|profile"]));
    await until(() => expect(shell.listenerCount("vt://sign-out")).toBe(1));

    // The account is fetched again (its copy has aged), and its answer is slow...
    localStorage.setItem("vt.swr.v1|u1|-|profile", JSON.stringify({ v: {}, at: 1 }));
    slow.hold = true;
    await act(async () => shell.fire("vt://auth"));
    await until(() => expect(profileAsked).toBe(true));

    // ...the sign-out comes meanwhile, then the answer.
    await act(async () => {
      await signOut(account).catch(() => {});
    });
    expect(accountKeys()).toEqual([]);
    // What follows the answer (the vault read, the other lists, the write) runs
    // on promises the fake answers at once: one turn of the page's task queue
    // after the answer, all of it has run.
    await act(async () => {
      letProfileGo?.();
      await new Promise((ok) => setTimeout(ok, 0));
    });
    expect(accountKeys()).toEqual([]);
    if (who !== "another window's") expect(account.user).toBeNull();
  });
});
