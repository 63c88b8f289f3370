// Waiting on a page whose clock the test holds.
import type { Page } from "playwright-core";
import { expect } from "vitest";

/**
 * Polls `probe` while the page's held clock moves on `step` ms before each try:
 * the page's own timers (a first reading, a poll, a second try) need it to move.
 * Each try is a round trip to the page that runs its timers, so the poll gives
 * up after ten seconds rather than a plain poll's one: on a loaded machine a
 * second held only a few tries. Answers the poll, to be finished with a matcher
 * (`.toBe(true)`).
 */
export function pollWhileClockRuns<T>(
  page: Page,
  probe: () => T | Promise<T>,
  { step = 100, timeout = 10_000 }: { step?: number; timeout?: number } = {},
) {
  return expect.poll(
    async () => {
      await page.clock.runFor(step);
      return probe();
    },
    { timeout },
  );
}

/**
 * Holds a page's clock at `at` from before the page loads. The clock starts a
 * minute earlier and jumps forward: it runs in real time between the two
 * steps, and on a loaded machine a second's lead was overtaken ("Cannot
 * fast-forward to the past"). No page runs yet, so the jump fires nothing.
 */
export async function holdClockBeforeLoad(page: Page, at: number) {
  await page.clock.install({ time: at - 60_000 });
  await page.clock.pauseAt(at);
}
