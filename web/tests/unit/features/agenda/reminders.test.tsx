// The bar's reminders over the demo back end through a long run: the list is
// read again on the bar's period and on every focus, and each meeting is
// reminded once, however often it is read.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { MockBackend } from "../../../../src/platform/backend/mock";
import type { Kv } from "../../../../src/platform/backend/kv";
import { reminderKey } from "../../../../src/features/meetings";
import { useAgendaReminders, UPCOMING_PERIOD_MS } from "../../../../src/features/agenda/reminders";
import type { AppNotification } from "../../../../src/platform/types";

const MIN = 60_000;
const noVault: Kv = { get: async () => null, set: async () => {}, remove: async () => {} };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 10, 9, 0, 0));
});
afterEach(() => vi.useRealTimers());

describe("reminders of the demo meetings", () => {
  it("make one reminder per meeting over half an hour of reads and focus", async () => {
    const backend = new MockBackend(noVault, () => Date.now());
    let reads = 0;
    const account = {
      ready: true,
      mode: "mock",
      user: { id: "demo-user" },
      listUpcomingMeetings: () => {
        reads++;
        return backend.listUpcomingMeetings();
      },
    };
    const pushed: AppNotification[] = [];
    const notified: string[] = [];
    const port = { inShell: true, notifyOs: async (title: string) => void notified.push(title) };
    renderHook(() => useAgendaReminders(account, 5, (n) => pushed.push(n), [], port));

    for (let t = 0; t < 30 * MIN; t += 30_000) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(30_000);
        // The user comes back to the bar now and then: a read after the focus freshness.
        if (t % (2 * MIN) === 0) window.dispatchEvent(new Event("focus"));
      });
    }

    // Many reads; the meeting minutes after the start was reminded once, the one tomorrow not yet.
    expect(reads).toBeGreaterThan((30 * MIN) / UPCOMING_PERIOD_MS);
    expect(pushed.map((n) => n.params.title)).toEqual(["Sincronização do time"]);
    expect(notified).toEqual(["Your meeting starts in 5 min"]);
  });

  // The demo session's meetings are timed from its start, which the vault keeps: the next
  // start of the application (a new page over the same vault) finds the meeting it was
  // reminded of where it was, in the calendar too, and brings no new "starts in 5 min".
  it("keep their times for the session: a new start reminds nothing again, and the calendar shows the same meeting", async () => {
    const map = new Map<string, string>();
    const vault: Kv = {
      get: async (k) => map.get(k) ?? null,
      set: async (k, v) => void map.set(k, v),
      remove: async (k) => void map.delete(k),
    };
    const pushed: AppNotification[] = [];
    const port = { inShell: true, notifyOs: async () => {} };
    const run = async (minutes: number) => {
      const backend = new MockBackend(vault, () => Date.now());
      if (!(await backend.getUser())) await backend.signInWithPassword("ana@example.com");
      const account = {
        ready: true,
        mode: "mock",
        user: { id: "demo-user" },
        listUpcomingMeetings: () => backend.listUpcomingMeetings(),
      };
      const known = pushed.map((n) => n.id);
      const view = renderHook(() => useAgendaReminders(account, 5, (n) => pushed.push(n), known, port));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(minutes * MIN);
      });
      view.unmount();
      return backend;
    };

    await run(10);
    expect(pushed).toHaveLength(1);
    // The application starts again twenty minutes on: the session's meeting has passed.
    vi.advanceTimersByTime(20 * MIN);
    const again = await run(10);
    expect(pushed).toHaveLength(1);

    const day = new Date(2026, 2, 10).getTime();
    const calendar = await again.listMeetingsRange("", day, day + 24 * 60 * MIN);
    const reminded = calendar.filter((m) => reminderKey(m) === pushed[0]!.id);
    expect(reminded.map((m) => m.title)).toEqual(["Sincronização do time"]);
    expect(new Date(reminded[0]!.startsAt)).toEqual(new Date(2026, 2, 10, 9, 4, 30));
  });
});
