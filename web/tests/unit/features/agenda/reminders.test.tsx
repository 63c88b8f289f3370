// The bar's reminders over the demo back end through a long run: the list is
// read again on the bar's period and on every focus, and each meeting is
// reminded once, however often it is read.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { MockBackend } from "../../../../src/platform/backend/mock";
import type { Kv } from "../../../../src/platform/backend/kv";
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
    expect(pushed.map((n) => n.params.title)).toEqual(["Alinhamento semanal"]);
    expect(notified).toEqual(["Your meeting starts in 5 min"]);
  });
});
