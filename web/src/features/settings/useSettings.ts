// Every view's access to the user's settings: the page-wide store's value,
// with the edit, save-now and device re-check actions.

import { useStore } from "../../platform/store";
import type { Settings } from "../../platform/types";
import { settingsStore, type SettingsChange, type SettingsSnapshot, type SettingsStore } from "./settingsStore";

export interface UseSettings {
  settings: Settings;
  loaded: boolean;
  savedAt: number;
  warnings: string[];
  saveError: string;
  saveKept: boolean;
  update: (change: SettingsChange) => void;
  saveNow: () => Promise<void>;
  recheck: () => void;
}

export function useSettings(store: SettingsStore = settingsStore()): UseSettings {
  const snap = useStore(store);
  return { ...snap, update: store.update, saveNow: store.saveNow, recheck: store.recheck };
}

/**
 * What `select` reads of the settings; the view renders again only when `same`
 * (Object.is unless given) finds the new selection different.
 */
export function useSettingsSelection<T>(
  select: (snap: SettingsSnapshot) => T,
  same?: (held: T, next: T) => boolean,
  store: SettingsStore = settingsStore(),
): T {
  return useStore(store, select, same);
}
