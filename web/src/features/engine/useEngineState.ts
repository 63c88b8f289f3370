// The views' live picture of the engine with its actions. One picture per
// page: every component that asks shares it, and it runs while any shows it.

import { useRef, useSyncExternalStore } from "react";
import type { SalaJoin } from "../../platform/types";
import { EngineStore, shellEnginePort, type EngineSnapshot } from "./engineStore";
import { previewEngine } from "./preview";

let pageStore: EngineStore | null = null;

export function engineStore(): EngineStore {
  pageStore ??= new EngineStore(
    shellEnginePort(() => previewEngine(typeof location === "undefined" ? "" : location.search)),
  );
  return pageStore;
}

export interface UseEngineState extends EngineSnapshot {
  start: () => Promise<void>;
  stop: () => Promise<void>;
  restart: () => Promise<void>;
  toggle: () => Promise<void>;
  clearLog: () => void;
  startSala: (join: SalaJoin) => Promise<void>;
  leaveSala: () => Promise<void>;
  dismissLangSuggest: () => void;
}

export type EngineActions = Omit<UseEngineState, keyof EngineSnapshot>;

/** The engine's actions alone (they never change), for a view that reads the picture through a selection. */
export function engineActions(store: EngineStore = engineStore()): EngineActions {
  return {
    start: store.start,
    stop: store.stop,
    restart: store.restart,
    toggle: store.toggle,
    clearLog: store.clearLog,
    startSala: store.startSala,
    leaveSala: store.leaveSala,
    dismissLangSuggest: store.dismissLangSuggest,
  };
}

export function useEngineState(store: EngineStore = engineStore()): UseEngineState {
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
  return { ...snap, ...engineActions(store) };
}

/**
 * What `select` reads of the picture. The component renders again only when
 * `same` finds the new selection different from the one it holds; otherwise it
 * keeps the one it holds (so `select` must take everything the component reads).
 */
export function useEngineSelection<T>(
  select: (snap: EngineSnapshot) => T,
  same: (held: T, next: T) => boolean,
  store: EngineStore = engineStore(),
): T {
  const held = useRef<{ snap: EngineSnapshot; value: T } | null>(null);
  const read = (): T => {
    const snap = store.getSnapshot();
    const h = held.current;
    if (h && h.snap === snap) return h.value;
    const value = select(snap);
    if (h && same(h.value, value)) {
      h.snap = snap;
      return h.value;
    }
    held.current = { snap, value };
    return value;
  };
  return useSyncExternalStore(store.subscribe, read, read);
}
