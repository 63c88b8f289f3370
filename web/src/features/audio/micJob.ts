// The native recorder has one session: a second `calib_start` replaces the
// first, so the microphone test and the voice recorder, which both record
// through it, take turns. A job claims the microphone before it starts the
// recorder and lets it go once the recorder is cancelled or its take is kept;
// while one job holds it, the others' start buttons are disabled.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";

let holder: symbol | null = null;
const listeners = new Set<() => void>();

function changed(): void {
  for (const l of [...listeners]) l();
}

/** Takes the microphone for `owner`; false while another job holds it. */
export function claimMic(owner: symbol): boolean {
  if (holder !== null && holder !== owner) return false;
  if (holder !== owner) {
    holder = owner;
    changed();
  }
  return true;
}

/** Lets the microphone go, when `owner` holds it. */
export function releaseMic(owner: symbol): void {
  if (holder !== owner) return;
  holder = null;
  changed();
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}
const current = () => holder;

/**
 * A view's turn at the microphone: `busy` while another job holds it, `claim`
 * and `release` for its own; leaving the view lets its claim go.
 */
export function useMicJob(): { busy: boolean; claim: () => boolean; release: () => void } {
  const [owner] = useState(() => Symbol("mic-job"));
  const held = useSyncExternalStore(subscribe, current, current);
  useEffect(() => () => releaseMic(owner), [owner]);
  return {
    busy: held !== null && held !== owner,
    claim: useCallback(() => claimMic(owner), [owner]),
    release: useCallback(() => releaseMic(owner), [owner]),
  };
}
