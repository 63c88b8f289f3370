import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { collectHitRects, HIT_SETTLE_MS, watchHitRects } from "../../../../src/features/captions/hitRects";

type Box = { left: number; top: number; width: number; height: number };

function place(el: Element, box: Box) {
  el.getBoundingClientRect = () =>
    ({
      ...box,
      right: box.left + box.width,
      bottom: box.top + box.height,
      x: box.left,
      y: box.top,
      toJSON() {},
    }) as DOMRect;
}

function page(boxes: Record<string, Box>) {
  document.body.innerHTML = `
    <div id="island" data-island></div>
    <div id="card" data-pop-card></div>
    <div id="toast" data-hit></div>
    <div id="plain"></div>`;
  for (const [id, box] of Object.entries(boxes)) place(document.getElementById(id)!, box);
}

// The size observers made, by their callbacks (jsdom has none).
let sizes: ((entries: unknown[]) => void)[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  sizes = [];
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(cb: (entries: unknown[]) => void) {
        sizes.push(cb);
      }
      observe() {}
      disconnect() {}
    },
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

describe("collectHitRects", () => {
  it.each([
    [
      "whole pixels grow by 2 on every side",
      { left: 32, top: 32, width: 126, height: 37 },
      { x: 30, y: 30, w: 130, h: 41 },
    ],
    ["fractions round outwards", { left: 10.4, top: 5.6, width: 100.2, height: 20.5 }, { x: 8, y: 3, w: 105, h: 25 }],
    ["negative positions stay whole", { left: -0.5, top: 0, width: 1, height: 1 }, { x: -3, y: -2, w: 5, h: 5 }],
  ])("%s", (_, box, want) => {
    page({
      island: box,
      card: { left: 0, top: 0, width: 0, height: 10 },
      toast: { left: 0, top: 0, width: 10, height: 0 },
      plain: box,
    });
    expect(collectHitRects()).toEqual([want]);
  });
});

describe("watchHitRects", () => {
  it("sends at once and then only on a change; a 1 px move is sent again", () => {
    const island = { left: 32, top: 32, width: 126, height: 37 };
    page({ island, card: { left: 0, top: 0, width: 0, height: 0 }, toast: { left: 0, top: 0, width: 0, height: 0 } });
    const send = vi.fn(() => Promise.resolve());
    const stop = watchHitRects(send);
    expect(send).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(800);
    expect(send).toHaveBeenCalledTimes(1);
    place(document.getElementById("island")!, { ...island, left: 33 });
    vi.advanceTimersByTime(80);
    expect(send).toHaveBeenLastCalledWith([{ x: 31, y: 30, w: 130, h: 41 }]);
    place(document.getElementById("card")!, { left: 40, top: 80, width: 300, height: 100 });
    vi.advanceTimersByTime(80);
    expect(send).toHaveBeenCalledTimes(3);
    expect((send.mock.calls[2] as unknown[])[0]).toHaveLength(2);
    stop();
    place(document.getElementById("toast")!, { left: 1, top: 1, width: 1, height: 1 });
    vi.advanceTimersByTime(800);
    expect(send).toHaveBeenCalledTimes(3);
  });

  it("runs no round while the page is hidden and one at once when it shows again", () => {
    page({ island: { left: 32, top: 32, width: 126, height: 37 } });
    const send = vi.fn(() => Promise.resolve());
    let state: DocumentVisibilityState = "visible";
    const seen = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    const collect = vi.spyOn(document, "querySelectorAll");
    const stop = watchHitRects(send);
    expect(send).toHaveBeenCalledTimes(1);
    state = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    collect.mockClear();
    place(document.getElementById("island")!, { left: 40, top: 32, width: 126, height: 37 });
    vi.advanceTimersByTime(2000);
    expect(collect).not.toHaveBeenCalled();
    expect(send).toHaveBeenCalledTimes(1);
    state = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(send).toHaveBeenCalledTimes(2);
    expect(send).toHaveBeenLastCalledWith([{ x: 38, y: 30, w: 130, h: 41 }]);
    stop();
    seen.mockRestore();
    collect.mockRestore();
  });

  // The web engine left a page loaded while its window was hidden (the captions window's)
  // "hidden" after the window was shown; the shell's word goes. Before, such a page ran no
  // round, and a card that shrank kept its old rectangle: the window, cut to it without a
  // compositing manager, showed a band above the card.
  it("goes by the shell's word on the window being shown, over the document's", async () => {
    page({ island: { left: 32, top: 32, width: 126, height: 37 } });
    let shown: boolean | null = false;
    const told = new Set<() => void>();
    Object.defineProperty(window, "__VELMORA__", {
      configurable: true,
      value: {
        window: {
          isShown: () => shown,
          onShown: (h: () => void) => {
            told.add(h);
            return Promise.resolve(() => told.delete(h));
          },
        },
      },
    });
    const seen = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const send = vi.fn(() => Promise.resolve());
    const stop = watchHitRects(send);
    await Promise.resolve();
    expect(send).not.toHaveBeenCalled();
    // The window comes on screen; the document still says hidden.
    shown = true;
    told.forEach((h) => h());
    expect(send).toHaveBeenCalledTimes(1);
    // The card shrinks: the next round reports it.
    place(document.getElementById("island")!, { left: 32, top: 56, width: 126, height: 13 });
    document.getElementById("island")!.setAttribute("data-shrunk", "");
    await Promise.resolve();
    vi.advanceTimersByTime(80);
    expect(send).toHaveBeenLastCalledWith([{ x: 30, y: 54, w: 130, h: 17 }]);
    stop();
    expect(told.size).toBe(0);
    seen.mockRestore();
    delete (window as { __VELMORA__?: unknown }).__VELMORA__;
  });

  it("a page at rest is not looked at; a change in the page brings back the 80 ms rounds", () => {
    page({ island: { left: 32, top: 32, width: 126, height: 37 } });
    const send = vi.fn(() => Promise.resolve());
    const collect = vi.spyOn(document, "querySelectorAll");
    const stop = watchHitRects(send);
    vi.advanceTimersByTime(HIT_SETTLE_MS + 80);
    collect.mockClear();
    vi.advanceTimersByTime(600_000);
    expect(collect).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
    // A new card is reported within one short round.
    const card = document.getElementById("card")!;
    place(card, { left: 40, top: 80, width: 300, height: 100 });
    card.setAttribute("data-shown", "");
    return Promise.resolve().then(() => {
      vi.advanceTimersByTime(80);
      expect(send).toHaveBeenCalledTimes(2);
      expect((send.mock.calls[1] as unknown[])[0]).toHaveLength(2);
      vi.advanceTimersByTime(HIT_SETTLE_MS + 80);
      expect(vi.getTimerCount()).toBe(0);
      stop();
      collect.mockRestore();
    });
  });

  it("a change inside a paint-only element starts no rounds; one beside it does", async () => {
    page({ island: { left: 32, top: 32, width: 126, height: 37 } });
    const island = document.getElementById("island")!;
    island.innerHTML = `<span data-paint-only><i></i></span><span id="label"></span>`;
    const send = vi.fn(() => Promise.resolve());
    const stop = watchHitRects(send);
    vi.advanceTimersByTime(HIT_SETTLE_MS + 80);
    expect(vi.getTimerCount()).toBe(0);
    island.querySelector("i")!.style.transform = "scaleY(2)";
    await Promise.resolve();
    expect(vi.getTimerCount()).toBe(0);
    document.getElementById("label")!.textContent = "on";
    await Promise.resolve();
    expect(vi.getTimerCount()).toBe(1);
    stop();
  });

  it.each([
    [
      "a transition starts",
      () => document.getElementById("island")!.dispatchEvent(new Event("transitionrun", { bubbles: true })),
    ],
    [
      "an animation ends",
      () => document.getElementById("island")!.dispatchEvent(new Event("animationend", { bubbles: true })),
    ],
    ["something scrolls", () => document.getElementById("plain")!.dispatchEvent(new Event("scroll"))],
    [
      "the pointer comes over an element",
      () => document.getElementById("plain")!.dispatchEvent(new Event("pointerover", { bubbles: true })),
    ],
    ["the window is resized", () => window.dispatchEvent(new Event("resize"))],
    ["a marked element changes size", () => sizes.at(-1)!([])],
  ])("a move no node change announces is seen when %s", (_, move) => {
    page({ island: { left: 32, top: 32, width: 126, height: 37 } });
    const send = vi.fn(() => Promise.resolve());
    const stop = watchHitRects(send);
    vi.advanceTimersByTime(HIT_SETTLE_MS + 80);
    expect(vi.getTimerCount()).toBe(0);
    place(document.getElementById("island")!, { left: 40, top: 32, width: 126, height: 37 });
    move();
    vi.advanceTimersByTime(80);
    expect(send).toHaveBeenCalledTimes(2);
    expect(send).toHaveBeenLastCalledWith([{ x: 38, y: 30, w: 130, h: 41 }]);
    stop();
  });

  it("repeats a failed send on the next round", async () => {
    page({ island: { left: 0, top: 0, width: 10, height: 10 } });
    const send = vi
      .fn()
      .mockReturnValueOnce(Promise.reject("no_bar"))
      .mockImplementationOnce(() => {
        throw new Error("x");
      })
      .mockResolvedValue(null);
    watchHitRects(send, document, 50);
    await vi.advanceTimersByTimeAsync(0);
    expect(send).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(50);
    expect(send).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(50);
    expect(send).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(500);
    expect(send).toHaveBeenCalledTimes(3);
  });
});
