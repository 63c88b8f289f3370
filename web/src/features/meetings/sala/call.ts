// What the rooms feature knows of the bar's duties: the video-call application
// the call offer last detected (the room entry's kind hint, its "open now"
// badge and the agent view's target) and the meetings the user opened in the
// meeting window from the bar, which the meeting-soon card no longer offers.
// The bar's duties write them; page-wide, for the life of the page.
import { useSyncExternalStore } from "react";

let callKey: string | null = null;
let putOff: ReadonlySet<string> = new Set();
const listeners = new Set<() => void>();

const publish = () => {
  for (const l of Array.from(listeners)) l();
};
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};

/** The detected call application's key, or null. */
export const detectedCall = (): string | null => callKey;

export function setDetectedCall(key: string | null): void {
  if (key === callKey) return;
  callKey = key;
  publish();
}

export const useDetectedCall = (): string | null => useSyncExternalStore(subscribe, detectedCall, detectedCall);

/** The room entry's kind when nothing else decides it: inside the detected call, else a video meeting. */
export const entryKindHint = (): "call" | "meeting" => (callKey ? "call" : "meeting");

/** Puts a meeting off for the meeting-soon card (the user opened it, or said later). */
export function putOffSoon(id: string): void {
  if (putOff.has(id)) return;
  putOff = new Set([...putOff, id]);
  publish();
}

const putOffNow = () => putOff;
export const usePutOffSoon = (): ReadonlySet<string> => useSyncExternalStore(subscribe, putOffNow, putOffNow);
