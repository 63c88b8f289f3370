// The bar window's size and the room under the island: the content's size is
// sent to the native side (at once when it grows, SHRINK_DELAY_MS after the
// last change when it shrinks, cut to the work area), the tallest a card may
// be is measured on the listed triggers, and the click-through rectangles are
// reported for the life of the page.
//
// The room for cards matters only while a card shows. The island changes its
// height with every caption line, and the window its size with it: while no
// card shows, such a change only marks the room as out of date (no question to
// the native side, no new render of the bar); the first card to show measures
// it again. While one shows, a new island height is fitted to the monitor and
// window position last asked for.
import { useCallback, useEffect, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { ShellWindow, roomBelow } from "../../../platform/window";
import { watchHitRects } from "../../../features/captions";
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
  // The work area's bottom and the window's top as last asked, and whether they may have moved since.
  const room = useRef<{ workBottom: number; windowTop: number } | null>(null);
  const stale = useRef(false);
  const cardShown = () => !!contentRef.current?.querySelector("[data-pop-card]");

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
    stale.current = false;
    let workBottom = window.innerHeight;
    let windowTop = 0;
    if (inShell) {
      const [monitor, position] = await Promise.all([ShellWindow.currentMonitor(), ShellWindow.outerPosition()]);
      ({ workBottom, windowTop } = roomBelow(monitor, position, window.screen?.availHeight ?? window.innerHeight));
      available.current = availableHeight(workBottom, windowTop);
      if (clipped.current) sizeWindow();
    }
    room.current = { workBottom, windowTop };
    setMaxPanel(computeMaxPanelHeight({ workBottom, windowTop, islandHeight: islandHeight(), scale }));
  }, [scale, sizeWindow]);

  // The island's new height, fitted to the room last measured.
  const refit = useCallback(() => {
    if (!room.current) return;
    setMaxPanel(computeMaxPanelHeight({ ...room.current, islandHeight: islandHeight(), scale }));
  }, [scale]);

  useEffect(() => {
    const el = contentRef.current;
    if (!el) return;
    sizeWindow();
    // A card that shows by itself (not opened through a surface) grows the content: it finds the room measured.
    const ro = new ResizeObserver(() => {
      sizeWindow();
      if (stale.current && cardShown()) void measurePanel();
    });
    ro.observe(el);
    return () => {
      ro.disconnect();
      if (shrinkTimer.current) clearTimeout(shrinkTimer.current);
    };
  }, [sizeWindow, measurePanel]);

  useEffect(() => {
    void measurePanel();
  }, [measurePanel]);

  useEffect(() => {
    // The window moved or changed its size: the room may have changed.
    const onResize = () => {
      if (cardShown()) void measurePanel();
      else stale.current = true;
    };
    // The island changed its height: the room below it did, by as much.
    const onIsland = () => {
      if (!cardShown()) stale.current = true;
      else if (stale.current) void measurePanel();
      else refit();
    };
    window.addEventListener("resize", onResize);
    const island = islandRef.current;
    const ro = island ? new ResizeObserver(onIsland) : null;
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
  }, [measurePanel, refit]);

  useEffect(() => {
    if (!inShell) return;
    return watchHitRects((rects) => NativeBridge.setBarHitRects(rects));
  }, []);

  return { contentRef, islandRef, maxPanel, measurePanel };
}
