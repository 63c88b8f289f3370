// The views' live picture of the engine with its actions. One picture per
// page: every component that asks shares it, and it runs while any shows it.

import { useStore } from "../../platform/store";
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
  const snap = useStore(store);
  return { ...snap, ...engineActions(store) };
}

/**
 * What `select` reads of the picture. The component renders again only when
 * `same` finds the new selection different from the one it holds.
 */
export function useEngineSelection<T>(
  select: (snap: EngineSnapshot) => T,
  same: (held: T, next: T) => boolean,
  store: EngineStore = engineStore(),
): T {
  return useStore(store, select, same);
}
