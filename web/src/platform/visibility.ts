// Whether the page's window is on screen. The static windows keep running while
// hidden; their polls wait for the window to be shown again. In the application
// the shell says so whenever the window is shown or hidden, and its word wins:
// the web engine does not always tell a page loaded in a hidden window that
// the window was shown (document.visibilityState stayed "hidden").
import { useSyncExternalStore } from "react";
import { shellApi } from "./shell";

/** Whether the page is on screen now. */
export function pageVisible(): boolean {
  if (typeof document === "undefined") return true;
  const shown = shellApi()?.window.isShown?.();
  if (typeof shown === "boolean") return shown;
  return document.visibilityState !== "hidden";
}

/** Calls `listener` when the page may have come on screen or gone; returns the unsubscribe. */
export function onPageVisibility(listener: () => void): () => void {
  if (typeof document === "undefined") return () => {};
  document.addEventListener("visibilitychange", listener);
  let unlisten: (() => void) | undefined;
  let gone = false;
  shellApi()
    ?.window.onShown?.(() => listener())
    .then(
      (u) => (gone ? u() : (unlisten = u)),
      () => {},
    );
  return () => {
    gone = true;
    document.removeEventListener("visibilitychange", listener);
    unlisten?.();
  };
}

export function usePageVisible(): boolean {
  return useSyncExternalStore(onPageVisibility, pageVisible, () => true);
}
