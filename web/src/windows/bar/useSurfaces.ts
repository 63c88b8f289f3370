// The one open surface of the bar: a card of the column ("lang", "opacity",
// a feature's card), the settings panel ("settings") or the room entry
// ("sala"). Opening a new surface first measures the room for its height; a
// request overtaken by a newer one while it measured is dropped. A click
// outside the cards and their buttons closes an open card.
import { useCallback, useEffect, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";

const isCard = (s: string | null) => s !== null && s !== "settings" && s !== "sala";

export interface Surfaces {
  surface: string | null;
  /** The open card, if the surface is one. */
  pop: string | null;
  panelOpen: boolean;
  /** The surface as of the last request, for handlers that run between renders. */
  current: () => string | null;
  openSurface: (name: string | null, toggle?: boolean) => void;
  setPop: (name: string | null) => void;
  setPanel: (on: boolean) => void;
}

export function useSurfaces(measure: () => Promise<void>): Surfaces {
  const [surface, setSurface] = useState<string | null>(null);
  const ref = useRef<string | null>(null);
  const seq = useRef(0);
  const measureRef = useRef(measure);
  measureRef.current = measure;

  const apply = useCallback((next: string | null) => {
    ref.current = next;
    setSurface(next);
    if (inShell && next !== null && next !== "close" && next !== "opacity") NativeBridge.hideSettings().catch(() => {});
  }, []);
  const openSurface = useCallback(
    (name: string | null, toggle = true) => {
      const cur = ref.current;
      const next = name === null ? null : toggle && name === cur ? null : name;
      const mine = ++seq.current;
      if (next !== null && next !== cur) {
        void measureRef.current().then(() => {
          if (mine === seq.current) apply(next);
        });
      } else {
        apply(next);
      }
    },
    [apply],
  );
  const setPop = useCallback(
    (name: string | null) => {
      if (name !== null) openSurface(name, false);
      else if (isCard(ref.current)) openSurface(null);
    },
    [openSurface],
  );
  const setPanel = useCallback(
    (on: boolean) => {
      if (on) openSurface("settings", false);
      else if (ref.current === "settings") openSurface(null);
    },
    [openSurface],
  );
  const current = useCallback(() => ref.current, []);

  const pop = isCard(surface) ? surface : null;
  useEffect(() => {
    if (pop === null) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (t?.closest("[data-pop-card], [data-pop-trigger]")) return;
      setPop(null);
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [pop, setPop]);

  return { surface, pop, panelOpen: surface === "settings", current, openSurface, setPop, setPanel };
}
