// The bar window's rules: how big the window must be, how tall a card may
// grow under the island, and what a press on the island means.

/** The transparent margin around the content; the window is twice this wider and taller. */
export const OUTER_MARGIN = 32;
export const WINDOW_EXTRA = 2 * OUTER_MARGIN;
export const ISLAND_MIN = { w: 126, h: 37 } as const;
export const CARD_GAP = 8;
export const MIN_PANEL_HEIGHT = 220;
export const MAX_PANEL_TOP_BOTTOM = 900;
export const SHRINK_DELAY_MS = 750;
/** How long the island keeps its height when streaming captions leave it lower. */
export const ISLAND_SHRINK_HOLD_MS = 1500;
export const MOVE_SETTLE_MS = 120;

export interface BarSize {
  w: number;
  h: number;
}

/**
 * The window size for a content size: scaled, rounded up, cut to the room
 * below the window when a card could otherwise hang off the screen.
 */
export function barWindowSize(
  content: BarSize,
  scale: number,
  islandHeight: number,
  available: number | null,
): { width: number; height: number; clipped: boolean; scaled: BarSize } {
  const s = scale > 0 && Number.isFinite(scale) ? scale : 1;
  const W = Math.ceil(content.w * s);
  let H = Math.ceil(content.h * s);
  let clipped = false;
  if (available !== null && available - WINDOW_EXTRA >= islandHeight * s + CARD_GAP + MIN_PANEL_HEIGHT * s) {
    const cap = Math.floor(available - WINDOW_EXTRA - 2);
    if (H > cap) {
      H = cap;
      clipped = true;
    }
  }
  return { width: W + WINDOW_EXTRA, height: H + WINDOW_EXTRA, clipped, scaled: { w: W, h: H } };
}

/** Grow at once; anything else waits for the content to settle. */
export function growsNow(next: BarSize, last: BarSize): boolean {
  return next.w > last.w || next.h > last.h;
}

export function maxPanelHeight(p: {
  workBottom: number;
  windowTop: number;
  islandHeight: number;
  scale: number;
}): number {
  const s = p.scale > 0 && Number.isFinite(p.scale) ? p.scale : 1;
  const panelTop = OUTER_MARGIN + (p.islandHeight + CARD_GAP) * s;
  const room = (p.workBottom - p.windowTop - panelTop - OUTER_MARGIN - CARD_GAP) / s;
  const cap = (MAX_PANEL_TOP_BOTTOM - panelTop - OUTER_MARGIN) / s;
  return Math.max(MIN_PANEL_HEIGHT, Math.floor(Math.min(room, cap)));
}

/** The available height stored for the window size: the room from the window top to the work area's bottom. */
export const availableHeight = (workBottom: number, windowTop: number): number => workBottom - windowTop + OUTER_MARGIN;

// ---- pressing the island -----------------------------------------------------------

export type PressKind = "control" | "drag-only" | "drag";

const CONTROL_TAGS = new Set(["BUTTON", "A", "INPUT", "SELECT", "TEXTAREA", "LABEL"]);
const CONTROL_ROLES = new Set(["button", "slider", "switch", "option", "listbox"]);

export function classifyPress(target: Element | null): PressKind {
  for (let el: Element | null = target; el; el = el.parentElement) {
    if (CONTROL_TAGS.has(el.tagName)) return "control";
    const role = el.getAttribute("role");
    if (role && CONTROL_ROLES.has(role)) return "control";
    if (el.getAttribute("contenteditable") === "true") return "control";
    if (el.hasAttribute("data-no-drag")) return "control";
    if (el.classList.contains("select-text")) return "control";
  }
  return target?.closest("[data-no-toggle]") ? "drag-only" : "drag";
}
