// How the bar looks: its accent colour (unless an organisation's palette owns
// it) and its transparency, which Ctrl with the mouse wheel changes anywhere
// on the page in steps of 5 within 40..100.
import { useEffect, useState } from "react";
import { ShellWindow } from "../../../platform/window";
import { screenComposited, useScreenComposited } from "../../../platform/composited";

export const ACCENTS: Readonly<Record<string, string>> = {
  green: "#76b900",
  blue: "#0a84ff",
  orange: "#ff9f0a",
  pink: "#ff375f",
  purple: "#bf5af2",
};
export const accentColor = (name: unknown): string => ACCENTS[typeof name === "string" ? name : ""] ?? ACCENTS.green!;

export function clampOpacity(v: number): number {
  return Math.min(100, Math.max(40, Math.round(v)));
}

/** The opacity one wheel step gives (up: more opaque), or null when it stays as it is. */
export function wheelOpacity(opacity: number, deltaY: number): number | null {
  const next = clampOpacity(opacity + (deltaY < 0 ? 5 : -5));
  return next === opacity ? null : next;
}

/** Sets the page's accent from the setting, unless an organisation's palette applies. */
export function useAccent(barAccent: unknown, brandPalette: boolean): void {
  const accent = accentColor(barAccent);
  useEffect(() => {
    if (!brandPalette) document.documentElement.style.setProperty("--accent", accent);
  }, [accent, brandPalette]);
}

/**
 * Ctrl with the wheel anywhere on the page changes the transparency and keeps the page from its own wheel action;
 * without a compositing manager, where no transparency is drawn, it changes nothing.
 */
export function useOpacityWheel(barOpacity: number, write: (opacity: number) => void): void {
  const opacity = clampOpacity(barOpacity);
  useEffect(() => {
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      if (!screenComposited()) return;
      const next = wheelOpacity(opacity, e.deltaY);
      if (next !== null) write(next);
    };
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => window.removeEventListener("wheel", onWheel);
  }, [opacity, write]);
}

/**
 * Hands the bar's transparency (0..1) to its window, which lays the page's
 * picture over the screen at that opacity: the page then paints itself opaque,
 * without an offscreen layer for every area it repaints (a caption, the wave).
 * True while the window takes it. Until it has, when it refuses (no
 * compositing manager, Wayland: the window cannot be translucent), and outside
 * the application, the page draws it itself where the screen shows it. Asked
 * again as a compositing manager starts or quits: the window's answer follows.
 */
export function useWindowOpacity(opacity: number): boolean {
  const [windowDraws, setWindowDraws] = useState(false);
  const composited = useScreenComposited();
  useEffect(() => {
    let gone = false;
    void ShellWindow.setOpacity(opacity).then((ok) => {
      if (!gone) setWindowDraws(ok);
    });
    return () => {
      gone = true;
    };
  }, [opacity, composited]);
  return windowDraws;
}
