// The native recorder has one session: a second `calib_start` replaces the
// first, so the microphone test and the voice recorder, which both record
// through it, take turns. A job claims the microphone before it starts the
// recorder and lets it go once the recorder is cancelled or its take is kept;
// while one job holds it, the others' start buttons are disabled.
import { useCallback, useEffect, useState } from "react";
import { createStore, useStore } from "../../platform/store";

/** The job that holds the microphone, or none. */
const holder = createStore<symbol | null>(null);

/** Takes the microphone for `owner`; false while another job holds it. */
export function claimMic(owner: symbol): boolean {
  const held = holder.getSnapshot();
  if (held !== null && held !== owner) return false;
  holder.set(owner);
  return true;
}

/** Lets the microphone go, when `owner` holds it. */
export function releaseMic(owner: symbol): void {
  if (holder.getSnapshot() === owner) holder.set(null);
}

/**
 * A view's turn at the microphone: `busy` while another job holds it, `claim`
 * and `release` for its own; leaving the view lets its claim go.
 */
export function useMicJob(): { busy: boolean; claim: () => boolean; release: () => void } {
  const [owner] = useState(() => Symbol("mic-job"));
  const busy = useStore(holder, (h) => h !== null && h !== owner);
  useEffect(() => () => releaseMic(owner), [owner]);
  return {
    busy,
    claim: useCallback(() => claimMic(owner), [owner]),
    release: useCallback(() => releaseMic(owner), [owner]),
  };
}
