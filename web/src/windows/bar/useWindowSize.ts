// The bar window's size and the room under the island: the content's size is
// sent to the native side (at once when it grows, SHRINK_DELAY_MS after the
// last change when it shrinks, cut to the work area), the tallest a card may
// be is measured on the listed triggers, and the click-through rectangles are
// reported for the life of the page.
import { useCallback, useEffect, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { ShellWindow, roomBelow } from "../../platform/window";
import { watchHitRects } from "../../features/captions/hitRects";
import {
  availableHeight,
  barWindowSize,
  growsNow,
  maxPanelHeight as computeMaxPanelHeight,
  MOVE_SETTLE_MS,
  SHRINK_DELAY_MS,
  type BarSize,
} from "./rules";

export interface WindowSize {
  contentRef: React.RefObject<HTMLDivElement | null>;
  islandRef: React.RefObject<HTMLDivElement | null>;
  maxPanel: number;
  /** Measures the room for cards again (the surfaces call it before opening one). */
  measurePanel: () => Promise<void>;
}

export function useWindowSize(scale: number): WindowSize {
  const contentRef = useRef<HTMLDivElement>(null);
  const islandRef = useRef<HTMLDivElement>(null);
  const [maxPanel, setMaxPanel] = useState(560);
  const lastSize = useRef<BarSize>({ w: 0, h: 0 });
  const clipped = useRef(false);
  const available = useRef<number | null>(null);
  const shrinkTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const islandHeight = () => islandRef.current?.offsetHeight ?? 37;

  const sizeWindow = useCallback(() => {
    const el = contentRef.current;
    if (!el) return;
    const r = barWindowSize({ w: el.offsetWidth, h: el.offsetHeight }, scale, islandHeight(), available.current);
    const send = () => {
      lastSize.current = r.scaled;
      clipped.current = r.clipped;
      if (inShell) NativeBridge.setBarSize(r.width, r.height).catch(() => {});
    };
    if (shrinkTimer.current) clearTimeout(shrinkTimer.current);
    shrinkTimer.current = null;
    if (growsNow(r.scaled, lastSize.current)) send();
    else if (r.scaled.w !== lastSize.current.w || r.scaled.h !== lastSize.current.h || r.clipped !== clipped.current)
      shrinkTimer.current = setTimeout(send, SHRINK_DELAY_MS);
  }, [scale]);

  const measurePanel = useCallback(async () => {
    let workBottom = window.innerHeight;
    let windowTop = 0;
    if (inShell) {
      const [monitor, position] = await Promise.all([ShellWindow.currentMonitor(), ShellWindow.outerPosition()]);
      ({ workBottom, windowTop } = roomBelow(monitor, position, window.screen?.availHeight ?? window.innerHeight));
      available.current = availableHeight(workBottom, windowTop);
      if (clipped.current) sizeWindow();
    }
    setMaxPanel(computeMaxPanelHeight({ workBottom, windowTop, islandHeight: islandHeight(), scale }));
  }, [scale, sizeWindow]);

  useEffect(() => {
    const el = contentRef.current;
    if (!el) return;
    sizeWindow();
    const ro = new ResizeObserver(() => sizeWindow());
    ro.observe(el);
    return () => {
      ro.disconnect();
      if (shrinkTimer.current) clearTimeout(shrinkTimer.current);
    };
  }, [sizeWindow]);

  useEffect(() => {
    void measurePanel();
  }, [measurePanel]);

  useEffect(() => {
    const onResize = () => void measurePanel();
    window.addEventListener("resize", onResize);
    const island = islandRef.current;
    const ro = island ? new ResizeObserver(onResize) : null;
    if (island) ro!.observe(island);
    let moveTimer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => void) | null = null;
    let gone = false;
    if (inShell) {
      void ShellWindow.onMoved(() => {
        if (moveTimer) clearTimeout(moveTimer);
        moveTimer = setTimeout(onResize, MOVE_SETTLE_MS);
      }).then((u) => (gone ? u() : (unlisten = u)));
    }
    return () => {
      gone = true;
      window.removeEventListener("resize", onResize);
      ro?.disconnect();
      if (moveTimer) clearTimeout(moveTimer);
      unlisten?.();
    };
  }, [measurePanel]);

  useEffect(() => {
    if (!inShell) return;
    return watchHitRects((rects) => NativeBridge.setBarHitRects(rects));
  }, []);

  return { contentRef, islandRef, maxPanel, measurePanel };
}
