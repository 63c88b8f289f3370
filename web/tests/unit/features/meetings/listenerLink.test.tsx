// The events link's listener room through its life: looking at the link while
// translation is off reserves a room and registers it as reserved; closing the
// card unregisters nothing; a translation with a room of its own registers that
// one and marks the reserved one inactive; the card reads the current event.
import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventLink } from "../../../../src/platform/backend/records";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

let shell: FakeShell;
let L: typeof import("../../../../src/features/meetings/link/useListenerLink");
let A: typeof import("../../../../src/features/account/useBackend");

const demoUser = JSON.stringify({ id: "u1", email: "ana@example.com", accessToken: "tok-1", name: "Ana" });

beforeEach(async () => {
  shell = installFakeShell({
    answers: {
      kv_get: ({ key }: Record<string, unknown>) => (key === "mock-user" ? demoUser : null),
      get_state: { status: "idle" },
      get_settings: { roomVisibility: "public" },
    },
  });
  vi.resetModules();
  A = await import("../../../../src/features/account/useBackend");
  L = await import("../../../../src/features/meetings/link/useListenerLink");
});
afterEach(() => {
  delete window.__VELMORA__;
});

const until = (check: () => void) => waitFor(check, { timeout: 10_000 });

type Asked = { id: string; visibility: string; active?: boolean; name?: string; reserved?: boolean };

describe("the listener room of the events link", () => {
  it("reserves, registers, gives up the reserved room for the engine's, and reads the current event", async () => {
    const registered: Asked[] = [];
    let linkRooms = 0;
    let refuse = false;
    const events: EventLink[] = [
      { slug: "old", url: "https://e.test/old", name: "Old", state: "ended", createdAt: "2026-02-01" },
      { slug: "talk", url: "https://e.test/talk", name: "Talk", state: "live", createdAt: "2026-01-01" },
    ];
    const port = {
      linkRoom: async () => `reserved-${++linkRooms}`,
      registerRoom: async (room: Asked) => {
        registered.push(room);
        if (refuse && room.active !== false) throw new Error("HTTP 500");
        return { event: room.active === false ? null : { slug: "talk", url: "https://e.test/talk" } };
      },
      listEvents: async () => events,
    };
    let seen: ReturnType<typeof L.useListenerLink> | null = null;
    function Bar() {
      A.useBackend();
      seen = L.useListenerLink(port);
      return null;
    }
    render(<Bar />);
    await until(() => expect(shell.commands("get_settings").length).toBeGreaterThan(0));
    // Nothing is reserved before the link is looked at.
    expect(linkRooms).toBe(0);

    act(() => L.setLinkPanelOpen(true));
    await until(() => expect(seen!.registration.state).toBe("ok"));
    expect(registered).toEqual([{ id: "reserved-1", visibility: "public", name: expect.any(String), reserved: true }]);
    expect(seen!).toMatchObject({ room: "reserved-1", reserved: true, registration: { url: "https://e.test/talk" } });
    await until(() => expect(seen!.event?.slug).toBe("talk"));

    // Closing the card keeps the registration; opening it again reserves nothing new.
    act(() => L.setLinkPanelOpen(false));
    act(() => L.setLinkPanelOpen(true));
    expect(linkRooms).toBe(1);
    expect(registered).toHaveLength(1);

    // Translation starts with a listener room of its own.
    refuse = true;
    await act(async () => {
      shell.answers.get_state = { status: "running", room: "engine-room" };
      shell.fire("vt://state", { status: "running", room: "engine-room" });
    });
    await until(() => expect(seen!.registration.state).toBe("failed"));
    expect(registered.slice(1)).toEqual([
      { id: "reserved-1", visibility: "public", active: false },
      { id: "engine-room", visibility: "public", name: expect.any(String) },
    ]);
    expect(seen!).toMatchObject({ room: "engine-room", reserved: false });
    act(() => L.setLinkPanelOpen(false));
  });
});
