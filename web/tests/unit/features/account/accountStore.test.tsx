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
