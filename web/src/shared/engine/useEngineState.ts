// The views' live picture of the engine with its actions. One picture per
// page: every component that asks shares it, and it runs while any shows it.

import { useSyncExternalStore } from 'react';
import type { SalaJoin } from '../types';
import { EngineStore, shellEnginePort, type EngineSnapshot } from './engineStore';
import { previewEngine } from './preview';

let pageStore: EngineStore | null = null;

export function engineStore(): EngineStore {
  pageStore ??= new EngineStore(shellEnginePort(() => previewEngine(typeof location === 'undefined' ? '' : location.search)));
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

export function useEngineState(store: EngineStore = engineStore()): UseEngineState {
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
  return {
    ...snap,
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
