// A transparent window lets clicks through everywhere except where the page
// reports clickable areas: the elements marked data-island, data-pop-card or
// data-hit, each grown by a small margin so that edges and shadows still take
// the pointer.
import type { HitRect } from "../../platform/types";
import { onPageVisibility, pageVisible } from "../../platform/visibility";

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

/**
 * Marks an element whose own changes (its children's styles, such as the sound
 * wave's bars scaled a few times a second) only repaint it and move nothing:
 * they start no rounds.
 */
export const PAINT_ONLY_ATTR = "data-paint-only";

function movesSomething(r: MutationRecord): boolean {
  const el = r.target instanceof Element ? r.target : r.target.parentElement;
  return !el?.closest(`[${PAINT_ONLY_ATTR}]`);
}

/** After a change in the page, rounds run every interval for this long, then stop until the next change. */
export const HIT_SETTLE_MS = 1500;

/** What can move a marked element without a change of the page's nodes or the window's size. */
const MOVING_EVENTS = [
  "transitionrun",
  "transitionend",
  "transitioncancel",
  "animationstart",
  "animationend",
  "animationcancel",
  "scroll",
  "load",
  "pointerover",
  "pointerout",
  "focusin",
  "focusout",
] as const;

/**
 * Reports the rectangles at once and then after every change, sending only when
 * they changed; a failed send is repeated on the next round. A change is a
 * change of the page's elements, attributes or text, of the window's size, of
 * a marked element's size, the start or end of a transition or an animation,
 * a scroll, a loaded image or font, the pointer or the focus moving between
 * elements. After one, rounds run every interval until none found a change
 * for HIT_SETTLE_MS; a page at rest runs none. While the page is hidden (its
 * window is not shown) nothing can be clicked and no round runs; on showing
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
  let busyUntil = 0;
  const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => wake());
  let watched: Element[] = [];
  // Marked elements are watched for their size; the set is renewed when it changed.
  const watchSizes = () => {
    if (!sizes) return;
    const now = [...root.querySelectorAll(HIT_SELECTOR)];
    if (now.length === watched.length && now.every((el, i) => el === watched[i])) return;
    sizes.disconnect();
    for (const el of now) sizes.observe(el);
    watched = now;
  };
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
    if (stopped || !pageVisible() || timer !== null) return;
    // A failed send is tried again even at rest.
    if (Date.now() >= busyUntil && last !== null) return;
    timer = setTimeout(() => {
      timer = null;
      if (stopped) return;
      round();
      watchSizes();
      schedule();
    }, intervalMs);
  };
  const wake = () => {
    busyUntil = Date.now() + HIT_SETTLE_MS;
    schedule();
  };
  const follow = () => {
    if (!pageVisible()) {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    } else if (timer === null) {
      round();
      watchSizes();
      wake();
    }
  };
  const changes =
    typeof MutationObserver === "undefined"
      ? null
      : new MutationObserver((records) => {
          if (records.some(movesSomething)) wake();
        });
  changes?.observe(root instanceof Document ? root.documentElement : (root as Node), {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  window.addEventListener("resize", wake);
  for (const e of MOVING_EVENTS) document.addEventListener(e, wake, true);
  document.fonts?.addEventListener?.("loadingdone", wake);
  // The shell's word on the window being shown: the web engine left a page
  // loaded while its window was hidden (the captions') "hidden" once shown, and
  // its rectangles were then read only now and then, a card's shrink missed.
  const unfollow = onPageVisibility(follow);
  follow();
  return () => {
    stopped = true;
    changes?.disconnect();
    sizes?.disconnect();
    window.removeEventListener("resize", wake);
    for (const e of MOVING_EVENTS) document.removeEventListener(e, wake, true);
    document.fonts?.removeEventListener?.("loadingdone", wake);
    unfollow();
    if (timer !== null) clearTimeout(timer);
  };
}
