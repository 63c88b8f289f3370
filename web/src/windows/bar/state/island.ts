// Whether the island shows a full view or its compact form, and when it opens
// and closes by itself. A collapse closes the open surface too. A caption the
// compact pill cannot show opens the island and, with auto-collapse on and
// the settings panel closed, closes it again some seconds after the last one.
// The development view of `app_info` may force a view for the page's life.
import { useEffect, useMemo, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { createStore, sameFields, useStore, type Store } from "../../../platform/store";
import type { DevView } from "../engine/barState";

/** What the island asks of the surfaces. */
export interface IslandPort {
  /** The open surface now. */
  surface(): string | null;
  closeSurface(): void;
}

export interface IslandSnapshot {
  expanded: boolean;
  devView: DevView;
}

export class IslandStore {
  private readonly store: Store<IslandSnapshot>;
  private collapseTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly port: IslandPort,
    expanded = false,
  ) {
    this.store = createStore<IslandSnapshot>({ expanded, devView: null });
  }

  subscribe = (l: () => void): (() => void) => this.store.subscribe(l);
  getSnapshot = (): IslandSnapshot => this.store.getSnapshot();

  expand = (): void => this.set({ expanded: true });

  collapse = (): void => {
    this.clearTimer();
    this.set({ expanded: false });
    this.port.closeSurface();
  };

  /** A click on the island: it opens or closes, and a pending collapse is forgotten. */
  toggle = (): void => {
    this.clearTimer();
    if (this.getSnapshot().expanded) this.collapse();
    else this.expand();
  };

  /**
   * A new caption (its key; empty for none). `inIsland`: captions show in the
   * island and the compact pill cannot hold them.
   */
  caption = (key: string, p: { inIsland: boolean; autoCollapseS: number }): void => {
    if (!key || !p.inIsland) return;
    this.expand();
    this.clearTimer();
    if (p.autoCollapseS > 0 && this.port.surface() !== "settings") {
      this.collapseTimer = setTimeout(this.collapse, p.autoCollapseS * 1000);
    }
  };

  /** The development view `app_info` reports: "transcript" opens the island, "listening" and "alert" hold their view. */
  setDevView = (v: string | undefined): void => {
    if (v === "transcript") this.expand();
    if (v === "listening" || v === "alert") this.set({ devView: v });
  };

  dispose(): void {
    this.clearTimer();
  }

  private clearTimer(): void {
    if (this.collapseTimer) clearTimeout(this.collapseTimer);
    this.collapseTimer = null;
  }

  private set(patch: Partial<IslandSnapshot>): void {
    this.store.set((s) => {
      const next = { ...s, ...patch };
      return sameFields(next, s) ? s : next;
    });
  }
}

export interface Island extends IslandSnapshot {
  expand(): void;
  collapse(): void;
  toggle(): void;
  caption(key: string, p: { inIsland: boolean; autoCollapseS: number }): void;
  setDevView(v: string | undefined): void;
}

/** The bar's island for the life of the page. */
export function useIsland(
  surfaces: { current(): string | null; openSurface(name: null): void },
  initiallyExpanded: boolean,
): Island {
  const surfacesRef = useRef(surfaces);
  surfacesRef.current = surfaces;
  const [store] = useState(
    () =>
      new IslandStore(
        {
          surface: () => surfacesRef.current.current(),
          closeSurface: () => surfacesRef.current.openSurface(null),
        },
        initiallyExpanded,
      ),
  );
  useEffect(() => () => store.dispose(), [store]);
  const snap = useStore(store);
  return useMemo(
    () => ({
      ...snap,
      expand: store.expand,
      collapse: store.collapse,
      toggle: store.toggle,
      caption: store.caption,
      setDevView: store.setDevView,
    }),
    [snap, store],
  );
}

/**
 * The island opens by itself when an issue of a new kind needs the user
 * (`attentionKind`: its kind, empty for none; every render of the same one
 * leaves it alone) and when the meeting window opens.
 */
export function useOpensIsland(
  island: Pick<Island, "expand">,
  p: { attentionKind: string; meetingOpen: boolean },
): void {
  const { expand } = island;
  useEffect(() => {
    if (p.attentionKind) expand();
  }, [p.attentionKind, expand]);
  useEffect(() => {
    if (p.meetingOpen) expand();
  }, [p.meetingOpen, expand]);
}

/**
 * What `app_info` says once at start: the application's version (until it
 * answers, the preview's), and a development view for the island.
 */
export function useAppInfo(island: Pick<Island, "setDevView">, previewVersion: string): string {
  const [version, setVersion] = useState(previewVersion);
  const { setDevView } = island;
  useEffect(() => {
    if (!inShell) return;
    NativeBridge.appInfo().then(
      (info) => {
        if (info.version) setVersion(info.version);
        setDevView(info.devView);
      },
      () => {},
    );
  }, [setDevView]);
  return version;
}
