// What the rooms feature knows of the bar's duties: the video-call application
// the call offer last detected (the room entry's kind hint, its "open now"
// badge and the agent view's target) and the meetings the user opened in the
// meeting window from the bar, which the meeting-soon card no longer offers.
// The bar's duties write them; page-wide, for the life of the page.
import { createStore, useStore } from "../../../platform/store";

const callKey = createStore<string | null>(null);
const putOff = createStore<ReadonlySet<string>>(new Set());

/** The detected call application's key, or null. */
export const detectedCall = (): string | null => callKey.getSnapshot();

export function setDetectedCall(key: string | null): void {
  callKey.set(key);
}

export const useDetectedCall = (): string | null => useStore(callKey);

/** The room entry's kind when nothing else decides it: inside the detected call, else a video meeting. */
export const entryKindHint = (): "call" | "meeting" => (callKey.getSnapshot() ? "call" : "meeting");

/** Puts a meeting off for the meeting-soon card (the user opened it, or said later). */
export function putOffSoon(id: string): void {
  putOff.set((ids) => (ids.has(id) ? ids : new Set([...ids, id])));
}

export const usePutOffSoon = (): ReadonlySet<string> => useStore(putOff);
