// Every view's access to the user's settings: the page-wide store's value,
// with the edit, save-now and device re-check actions.

import { useSyncExternalStore } from "react";
import type { Settings } from "../../platform/types";
import { settingsStore, type SettingsChange, type SettingsStore } from "./settingsStore";

export interface UseSettings {
  settings: Settings;
  loaded: boolean;
  savedAt: number;
  warnings: string[];
  saveError: string;
  update: (change: SettingsChange) => void;
  saveNow: () => Promise<void>;
  recheck: () => void;
}

export function useSettings(store: SettingsStore = settingsStore()): UseSettings {
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
  return { ...snap, update: store.update, saveNow: store.saveNow, recheck: store.recheck };
}
