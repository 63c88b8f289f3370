// Quitting from the island menu waits for the offline presence, never longer than 1.5 s.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { quitAfter, whoText } from "../../../../src/windows/bar/menus/Menus";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("quitting", () => {
  it("quits as soon as the presence is sent, or failed", async () => {
    for (const presence of [() => Promise.resolve(), () => Promise.reject(new Error("offline"))]) {
      const quit = vi.fn();
      quitAfter(presence(), quit);
      await vi.advanceTimersByTimeAsync(0);
      expect(quit).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(2000);
      expect(quit).toHaveBeenCalledTimes(1);
    }
  });

  it("with the network down it quits 1500 ms after the press", async () => {
    const quit = vi.fn();
    quitAfter(new Promise(() => {}), quit);
    await vi.advanceTimersByTimeAsync(1499);
    expect(quit).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(quit).toHaveBeenCalledTimes(1);
  });

  it("without a presence to send it quits at once", () => {
    const quit = vi.fn();
    quitAfter(null, quit);
    expect(quit).toHaveBeenCalledTimes(1);
  });
});

describe("the profile's name", () => {
  it.each([
    [{ name: "Ana", email: "ana@x.test" }, "Ana · ana@x.test"],
    [{ name: "", email: "ana@x.test" }, "ana@x.test"],
    [{ name: "ana@x.test", email: "ana@x.test" }, "ana@x.test"],
  ])("%o reads %s", (me, text) => {
    expect(whoText({ ...me, avatarUrl: null })).toBe(text);
  });
});
