// The one open surface of the bar: a card of the column ("lang", "opacity",
// a feature's card), the settings panel ("settings") or the room entry
// ("sala"). Opening a new surface first measures the room for its height; a
// request overtaken by a newer one while it measured is dropped. Any surface
// but the island menu and the transparency card hides the settings window. A
// click outside the cards and their buttons closes an open card.
import { useEffect, useMemo, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { createStore, useStore } from "../../../platform/store";

/** What the surfaces ask of the page and the native side. */
export interface SurfacePort {
  /** Measures the room for cards under the island; a card opens once it is done. */
  measure(): Promise<void>;
  hideSettings(): void;
}

const isCard = (s: string | null) => s !== null && s !== "settings" && s !== "sala";
/** Surfaces that sit beside the settings window rather than take its place. */
const BESIDE_SETTINGS = new Set(["close", "opacity"]);

export class SurfaceStore {
  private readonly store = createStore<string | null>(null);
  private seq = 0;

  constructor(private readonly port: SurfacePort) {}

  subscribe = this.store.subscribe;
  getSnapshot = this.store.getSnapshot;

  private get surface(): string | null {
    return this.store.getSnapshot();
  }

  /** Opens a surface, toggling it when it is the open one (unless `toggle` is false); none closes. */
  open = (name: string | null, toggle = true): void => {
    const cur = this.surface;
    const next = name === null ? null : toggle && name === cur ? null : name;
    const mine = ++this.seq;
    if (next !== null && next !== cur) {
      void this.port.measure().then(() => {
        if (mine === this.seq) this.apply(next);
      });
    } else {
      this.apply(next);
    }
  };
  /** Opens a card, or closes the open card (leaving the settings panel and the room entry alone). */
  setPop = (name: string | null): void => {
    if (name !== null) this.open(name, false);
    else if (isCard(this.surface)) this.open(null);
  };
  /** Opens or closes the settings panel (closing leaves another surface alone). */
  setPanel = (on: boolean): void => {
    if (on) this.open("settings", false);
    else if (this.surface === "settings") this.open(null);
  };

  private apply(next: string | null): void {
    if (next !== null && !BESIDE_SETTINGS.has(next)) this.port.hideSettings();
    this.store.set(next);
  }
}

export interface Surfaces {
  surface: string | null;
  /** The open card, if the surface is one. */
  pop: string | null;
  panelOpen: boolean;
  /** The surface as of now, for handlers that run between renders. */
  current: () => string | null;
  openSurface: (name: string | null, toggle?: boolean) => void;
  setPop: (name: string | null) => void;
  setPanel: (on: boolean) => void;
}

export const shellSurfacePort = (measure: () => Promise<void>): SurfacePort => ({
  measure,
  hideSettings: () => {
    if (inShell) NativeBridge.hideSettings().catch(() => {});
  },
});

/** The open card of a surface, if the surface is one. */
export const popOf = (surface: string | null): string | null => (isCard(surface) ? surface : null);

/** The bar's surfaces for the life of the page; `measure` is the window's measuring of the room for cards. */
export function useSurfaces(measure: () => Promise<void>): Surfaces {
  const measureRef = useRef(measure);
  measureRef.current = measure;
  const [store] = useState(() => new SurfaceStore(shellSurfacePort(() => measureRef.current())));
  const surface = useStore(store);
  const pop = popOf(surface);
  const setPop = store.setPop;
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
  return useMemo(
    () => ({
      surface,
      pop,
      panelOpen: surface === "settings",
      current: store.getSnapshot,
      openSurface: store.open,
      setPop: store.setPop,
      setPanel: store.setPanel,
    }),
    [surface, pop, store],
  );
}
