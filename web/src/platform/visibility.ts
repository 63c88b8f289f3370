// Whether the page's window is on screen. The static windows keep running while
// hidden; their polls wait for the window to be shown again.
import { useSyncExternalStore } from "react";

function subscribe(l: () => void): () => void {
  document.addEventListener("visibilitychange", l);
  return () => document.removeEventListener("visibilitychange", l);
}

const visible = () => typeof document === "undefined" || document.visibilityState !== "hidden";

export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribe, visible, () => true);
}
