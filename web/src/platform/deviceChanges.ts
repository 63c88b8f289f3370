// The native side announces every change of the sound server's devices
// ("vt://devices": a device plugged in or removed, another default, the
// virtual microphone created or gone, the server lost or back). Views that
// show devices read them again on it instead of asking on a timer.
import { useEffect } from "react";
import { NativeEvents, Subscriptions } from "./events";

/** Changes that come together (a new sink and its monitor) are read once, this long after the first. */
export const DEVICES_SETTLE_MS = 150;

/** Subscribes, then reads at once, and reads again after each announced change. Returns the stop function. */
export function followDeviceChanges(read: () => void): () => void {
  const subs = new Subscriptions();
  let timer: ReturnType<typeof setTimeout> | null = null;
  subs.add(
    NativeEvents.onDevices(() => {
      timer ??= setTimeout(() => {
        timer = null;
        read();
      }, DEVICES_SETTLE_MS);
    }),
  );
  read();
  return () => {
    subs.close();
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}

/**
 * Follows the device changes while `key` is neither false nor null: reads at
 * once and after each change. A new `key` subscribes anew and reads at once
 * (the bar passes the engine's status, which changes the microphone in use).
 */
export function useDeviceChanges(read: () => void, key: unknown = true): void {
  useEffect(() => {
    if (key === false || key === null) return;
    return followDeviceChanges(read);
  }, [read, key]);
}
