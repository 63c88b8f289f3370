// The bar's own rules: how big its window must be, how tall a card may grow,
// what a press on the island means, which view shows, and what Escape closes.
import type { StartIssue } from "./issues/startIssue";

export { DRAG_THRESHOLD_PX, pastDragThreshold } from "../../platform/window";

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
export const TOAST_MS = 2600;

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

// ---- state of the engine as the bar shows it ----------------------------------------------

export type EngineKind = "alert" | "busy" | "off" | "listening" | "on";

export function engineKind(p: {
  status: string;
  alert: boolean;
  cableMissing: boolean;
  pttEnabled: boolean;
  pttLatched: boolean;
  pttTail: boolean;
}): EngineKind {
  if (p.alert || p.cableMissing) return "alert";
  if (p.status === "starting" || p.status === "stopping") return "busy";
  if (p.status !== "running") return "off";
  if (p.pttEnabled && !p.pttLatched && !p.pttTail) return "off";
  if (p.pttEnabled) return "listening";
  return "on";
}

export type BarView = "transcript" | "listening" | "phone" | null;

export function barView(p: {
  devView: "listening" | "alert" | null;
  phoneLive: boolean;
  expanded: boolean;
  attention: boolean;
  kind: EngineKind;
}): BarView {
  if (p.devView === "alert") return "transcript";
  if (p.devView === "listening") return "listening";
  if (p.phoneLive && p.expanded) return "phone";
  if (p.attention) return "transcript";
  if (p.kind === "listening" && !p.expanded) return "listening";
  if (p.expanded) return "transcript";
  return null;
}

/** The issue the bar shows: everything but the legal gate, which has its own notice. */
export function shownIssue(issue: StartIssue | null): StartIssue | null {
  return issue && issue.kind !== "legal" ? issue : null;
}
export const isPreparingIssue = (i: StartIssue | null): boolean => !!i && (i.kind === "starting" || i.kind === "slow");

// ---- Escape ------------------------------------------------------------------------------

export type EscapeStep = "tour" | "panel" | "settings" | "collapse" | "hide";

export function escapeStep(p: {
  tourTip: boolean;
  panel: boolean;
  settingsPanel: boolean;
  expanded: boolean;
}): EscapeStep {
  if (p.tourTip) return "tour";
  if (p.panel) return "panel";
  if (p.settingsPanel) return "settings";
  if (p.expanded) return "collapse";
  return "hide";
}

// ---- settings read by the bar ---------------------------------------------------------------

export const ACCENTS: Readonly<Record<string, string>> = {
  green: "#76b900",
  blue: "#0a84ff",
  orange: "#ff9f0a",
  pink: "#ff375f",
  purple: "#bf5af2",
};
export const accentColor = (name: unknown): string => ACCENTS[typeof name === "string" ? name : ""] ?? ACCENTS.green!;

/** activation | pttMode | pttReleaseMs | sorted keys joined by "+". */
export function pttSignature(s: {
  activation?: unknown;
  pttMode?: unknown;
  pttReleaseMs?: unknown;
  pttKeys?: unknown;
}): string {
  const keys = Array.isArray(s.pttKeys) ? s.pttKeys.map(String).sort().join("+") : "";
  return [String(s.activation ?? ""), String(s.pttMode ?? ""), String(s.pttReleaseMs ?? ""), keys].join("|");
}

export function clampOpacity(v: number): number {
  return Math.min(100, Math.max(40, Math.round(v)));
}

/** How long after the settings focus "mic" opens the panel its microphone row is scrolled into view. */
export const SCROLL_TO_MIC_MS = 450;
/** How long after a click on the tour's control the tour moves on. */
export const TOUR_TRY_MS = 250;
