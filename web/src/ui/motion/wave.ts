// The sound wave's bars, moved by one clock for the whole page at a modest
// frame rate. A style-sheet animation makes the web view draw every frame of
// the display (without a graphics card that is most of a core for four small
// bars); here each bar's scale is set on the same curve at each picture: each
// bar scales between 1 + level x 1.2 and 1 + level x 3.2 and back over 0.9 s,
// ease-in-out, the second, third and fourth bars 150, 300 and 450 ms ahead.
// A picture comes every 150 ms, the lead of one bar over the next, so each
// picture is the one before moved one bar along: the wave still travels
// evenly, with a third fewer pictures than at ten a second (each picture,
// however small, costs the web view a whole rendering pass), and a picture
// due soon is drawn with whatever else changes the page (below). A bar is written
// only when its drawn height changes by a step (half a pixel of its 4 px), so
// a low level draws far fewer pictures. The clock runs only while a wave that
// is not quiet is on the page, the page is visible and the system does not ask
// for less motion.
import { prefersReducedMotion } from "./reducedMotion";

export const WAVE_CYCLE_MS = 900;
export const WAVE_LEAD_MS = 150;
/** Time between two pictures of the wave: one bar's lead. */
export const WAVE_FRAME_MS = WAVE_LEAD_MS;
/** The scale steps a bar is drawn in: an eighth of its 4 px height. */
export const WAVE_STEP = 1 / 8;

/** CSS's ease-in-out, cubic-bezier(.42, 0, .58, 1), at x in 0..1. */
export function easeInOut(x: number): number {
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 24; i++) {
    const t = (lo + hi) / 2;
    const bx = 3 * (1 - t) * (1 - t) * t * 0.42 + 3 * (1 - t) * t * t * 0.58 + t * t * t;
    if (bx < x) lo = t;
    else hi = t;
  }
  const t = (lo + hi) / 2;
  return 3 * (1 - t) * t * t + t * t * t;
}

/** The vertical scale of bar `index` at `ms` on the wave's clock, for a level of 0..1. */
export function waveScale(level: number, index: number, ms: number): number {
  const phase = (((ms + index * WAVE_LEAD_MS) % WAVE_CYCLE_MS) + WAVE_CYCLE_MS) % WAVE_CYCLE_MS;
  const half = phase / WAVE_CYCLE_MS < 0.5 ? (phase / WAVE_CYCLE_MS) * 2 : (1 - phase / WAVE_CYCLE_MS) * 2;
  return 1 + level * (1.2 + 2 * easeInOut(half));
}

interface Wave {
  el: HTMLElement;
  level: () => number;
  /** The scale each bar was last drawn at. */
  drawn: number[];
}

const waves = new Set<Wave>();
let timer: ReturnType<typeof setTimeout> | null = null;
let lastDrawn = 0;
let changes: MutationObserver | null = null;
const origin = typeof performance !== "undefined" ? performance.now() : 0;

function draw(): void {
  const now = performance.now();
  lastDrawn = now;
  const ms = now - origin;
  for (const w of waves) {
    const bars = w.el.children;
    const level = Math.min(1, Math.max(0, w.level()));
    for (let i = 0; i < bars.length; i++) {
      const scale = Math.round(waveScale(level, i, ms) / WAVE_STEP) * WAVE_STEP;
      if (w.drawn[i] === scale) continue;
      w.drawn[i] = scale;
      (bars[i] as HTMLElement).style.transform = `scaleY(${scale})`;
    }
  }
}

function tick(): void {
  draw();
  timer = setTimeout(tick, WAVE_FRAME_MS);
}

const inWave = (node: Node): boolean => {
  for (const w of waves) if (w.el.contains(node)) return true;
  return false;
};

/**
 * The page changed elsewhere (a caption arrived) and is drawn again anyway:
 * once half a frame has passed since the wave's last picture, its next one is
 * drawn in that same pass rather than in a pass of its own a moment later, and
 * the clock counts its frame from there. While captions stream, the wave then
 * costs no rendering pass of its own.
 */
function alongside(records: MutationRecord[]): void {
  if (timer === null || performance.now() - lastDrawn < WAVE_FRAME_MS / 2) return;
  if (records.every((r) => inWave(r.target))) return;
  clearTimeout(timer);
  tick();
}

function runs(): boolean {
  return waves.size > 0 && document.visibilityState !== "hidden" && !prefersReducedMotion();
}

function update(): void {
  if (runs()) {
    if (timer === null) {
      tick();
      if (typeof MutationObserver !== "undefined") {
        changes ??= new MutationObserver(alongside);
        changes.observe(document.documentElement, {
          subtree: true,
          childList: true,
          attributes: true,
          characterData: true,
        });
      }
    }
  } else if (timer !== null) {
    clearTimeout(timer);
    timer = null;
    changes?.disconnect();
  }
}

if (typeof document !== "undefined") document.addEventListener("visibilitychange", update);
if (typeof window !== "undefined" && typeof window.matchMedia === "function")
  window.matchMedia("(prefers-reduced-motion: reduce)").addEventListener("change", () => {
    if (prefersReducedMotion())
      for (const w of waves) {
        rest(w.el);
        w.drawn = [];
      }
    update();
  });

function rest(el: HTMLElement): void {
  for (const bar of Array.from(el.children)) (bar as HTMLElement).style.transform = "";
}

/**
 * Moves the bars (the element's children) of a wave until the answered call;
 * a quiet wave is left at rest. `level` is read at each picture, so a new level
 * needs no new call.
 */
export function animateWave(el: HTMLElement, level: number | (() => number), quiet: boolean): () => void {
  if (quiet) {
    rest(el);
    return () => {};
  }
  const w: Wave = { el, level: typeof level === "number" ? () => level : level, drawn: [] };
  waves.add(w);
  update();
  return () => {
    waves.delete(w);
    update();
  };
}
