// The avatar the virtual camera would show, shared by every view of a page.
// This system renders no avatars: the list stays empty, avatars are not
// allowed, and the camera guard keeps the virtual camera on the webcam.
import { useEffect } from "react";
import { inShell, VcamBridge } from "../../platform/bridge";
import { createStore, useStore } from "../../platform/store";
import type { VcamStatus } from "../../platform/types";
import {
  AVATAR_CHOICE_KEY,
  avatarChoiceKey,
  readAvatarChoice,
  writeAvatarChoice,
  type Avatar,
  type AvatarChoice,
} from "./rules/avatars";

export type AvatarStoreState = {
  avatars: Avatar[];
  choice: AvatarChoice | null;
  allowed: boolean;
  error: string | null;
  synced: boolean;
};

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// The first reader follows other windows' choice, for the life of the page.
let storageHooked = false;
const store = createStore<AvatarStoreState>(
  {
    avatars: [],
    choice: readAvatarChoice(storage()),
    allowed: false,
    error: null,
    synced: false,
  },
  {
    start: () => {
      if (storageHooked || typeof window === "undefined") return;
      storageHooked = true;
      // Another window chose an avatar: follow it.
      window.addEventListener("storage", (e) => {
        if (e.key === AVATAR_CHOICE_KEY) set({ choice: readAvatarChoice(storage()), error: null });
      });
    },
  },
);

function set(change: Partial<AvatarStoreState>): void {
  store.set((s) => ({ ...s, ...change }));
}

export const avatarStore = {
  getSnapshot: store.getSnapshot,
  subscribe: store.subscribe,
  setChoice(choice: AvatarChoice | null): void {
    writeAvatarChoice(storage(), choice);
    set({ choice, error: null });
  },
  setError(error: string | null): void {
    set({ error });
  },
};

export function useAvatar() {
  const error = useStore(store, (s) => s.error);
  return {
    avatars: [] as Avatar[],
    choice: null as AvatarChoice | null,
    current: null as Avatar | null,
    allowed: false,
    error,
    setChoice: avatarStore.setChoice,
  };
}

export function currentAvatarChoice(): AvatarChoice | null {
  return store.getSnapshot().choice;
}

/** No avatar source exists here: only an avatar the camera already holds counts as loaded. */
export async function loadBankAvatar(choice: AvatarChoice, status: VcamStatus | null): Promise<boolean> {
  if (!inShell) return true;
  const bank = status?.bankAvatar as { id?: unknown } | string | null | undefined;
  const id = typeof bank === "string" ? bank : bank?.id;
  if (status?.bankReady && id === avatarChoiceKey(choice)) return true;
  avatarStore.setError("av.err.failed");
  return false;
}

/** Keeps the virtual camera on the webcam: a loaded avatar video is unloaded, another source switched back. */
export function useCameraGuard(status: VcamStatus | null): void {
  const choiceHeld = useStore(store, (s) => s.choice);
  const source = status?.source;
  const bankReady = !!status?.bankReady;
  const bankAvatar = JSON.stringify(status?.bankAvatar ?? null);
  const choice = JSON.stringify(choiceHeld);
  useEffect(() => {
    if (!inShell || !source) return;
    if (bankReady) VcamBridge.clearBankAvatar().catch(() => {});
    if (source !== "camera") VcamBridge.setSource("camera").catch(() => {});
  }, [source, bankReady, bankAvatar, choice]);
}

/** Nothing of the avatar choice is kept with the account in this system. */
export function useAvatarAccountSync(_account: unknown): void {}

export const SETTINGS_FOCUS_KEY = "vt-settings-focus";
export const AVATAR_PICK_EVENT = "vt-avatar-pick";

let pendingPick: string | null = null;

export const avatarPick = {
  request(kind = "pick"): void {
    pendingPick = kind;
    if (typeof window !== "undefined") window.dispatchEvent(new Event(AVATAR_PICK_EVENT));
  },
  take(): string | null {
    const p = pendingPick;
    pendingPick = null;
    return p;
  },
  listen(handler: () => void): () => void {
    window.addEventListener(AVATAR_PICK_EVENT, handler);
    return () => window.removeEventListener(AVATAR_PICK_EVENT, handler);
  },
};
