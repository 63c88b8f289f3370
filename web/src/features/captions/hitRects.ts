// A transparent window lets clicks through everywhere except where the page
// reports clickable areas: the elements marked data-island, data-pop-card or
// data-hit, each grown by a small margin so that edges and shadows still take
// the pointer.
import type { HitRect } from "../../platform/types";

export const HIT_SELECTOR = "[data-island], [data-pop-card], [data-hit]";
export const HIT_MARGIN_PX = 2;
export const HIT_INTERVAL_MS = 80;

/** The rectangles of the marked elements, in CSS pixels of the window, grown by the margin. */
export function collectHitRects(root: ParentNode = document): HitRect[] {
  const out: HitRect[] = [];
  for (const el of root.querySelectorAll(HIT_SELECTOR)) {
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    out.push({
      x: Math.floor(r.left - HIT_MARGIN_PX),
      y: Math.floor(r.top - HIT_MARGIN_PX),
      w: Math.ceil(r.width + 2 * HIT_MARGIN_PX),
      h: Math.ceil(r.height + 2 * HIT_MARGIN_PX),
    });
  }
  return out;
}

export function sameHitRects(a: readonly HitRect[] | null, b: readonly HitRect[]): boolean {
  if (!a || a.length !== b.length) return false;
  return a.every((r, i) => r.x === b[i]!.x && r.y === b[i]!.y && r.w === b[i]!.w && r.h === b[i]!.h);
}

/** While nothing in the page changed for this long, rounds run only every HIT_REST_INTERVAL_MS. */
export const HIT_SETTLE_MS = 1500;
export const HIT_REST_INTERVAL_MS = 1000;

/**
 * Reports the rectangles at once and then every interval, sending only when they
 * changed; a failed send is repeated on the next round. A page at rest moves
 * nothing: once no element, attribute or text of the page changed, the window
 * kept its size and no round found a change for HIT_SETTLE_MS, rounds run every
 * HIT_REST_INTERVAL_MS until the next change wakes them. While the page is hidden
 * (its window is not shown) nothing can be clicked and no round runs; on showing
 * again a round runs at once. Returns the stop function.
 */
export function watchHitRects(
  send: (rects: HitRect[]) => Promise<unknown> | unknown,
  root: ParentNode = document,
  intervalMs: number = HIT_INTERVAL_MS,
): () => void {
  let last: HitRect[] | null = null;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let timerDue = 0;
  let busyUntil = 0;
  const round = () => {
    const rects = collectHitRects(root);
    if (sameHitRects(last, rects)) return;
    busyUntil = Date.now() + HIT_SETTLE_MS;
    last = rects;
    const forget = () => {
      if (last === rects) last = null;
    };
    try {
      const r = send(rects);
      if (r && typeof (r as Promise<unknown>).then === "function") (r as Promise<unknown>).then(undefined, forget);
    } catch {
      forget();
    }
  };
  const schedule = () => {
    if (stopped || document.hidden) return;
    const now = Date.now();
    const due = now + (now < busyUntil || last === null ? intervalMs : HIT_REST_INTERVAL_MS);
    if (timer !== null && timerDue <= due) return;
    if (timer !== null) clearTimeout(timer);
    timerDue = due;
    timer = setTimeout(() => {
      timer = null;
      if (stopped) return;
      round();
      schedule();
    }, due - now);
  };
  const wake = () => {
    busyUntil = Date.now() + HIT_SETTLE_MS;
    schedule();
  };
  const follow = () => {
    if (document.hidden) {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    } else if (timer === null) {
      round();
      wake();
    }
  };
  const changes = typeof MutationObserver === "undefined" ? null : new MutationObserver(wake);
  changes?.observe(root instanceof Document ? root.documentElement : (root as Node), {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  window.addEventListener("resize", wake);
  document.addEventListener("visibilitychange", follow);
  follow();
  return () => {
    stopped = true;
    changes?.disconnect();
    window.removeEventListener("resize", wake);
    document.removeEventListener("visibilitychange", follow);
    if (timer !== null) clearTimeout(timer);
  };
}
