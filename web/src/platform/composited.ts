// Whether the window system shows a window's transparency: only with a
// compositing manager. Without one a transparent pixel is drawn black, and a
// window's opacity is not drawn at all, so a transparency control has nothing
// to act on. The shell tells a transparent window's page (on load and as a
// manager starts or quits); until it has, and outside the application, where
// the page draws its own transparency, it counts as shown.
import { useSyncExternalStore } from "react";
import { shellApi } from "./shell";

/** False only once the shell said the screen has no compositing manager. */
export function screenComposited(): boolean {
  return shellApi()?.window.isComposited?.() !== false;
}

/** Calls `listener` when the shell says the screen's compositing changed; returns the unsubscribe. */
export function onScreenComposited(listener: () => void): () => void {
  let unlisten: (() => void) | undefined;
  let gone = false;
  shellApi()
    ?.window.onComposited?.(() => listener())
    .then(
      (u) => (gone ? u() : (unlisten = u)),
      () => {},
    );
  return () => {
    gone = true;
    unlisten?.();
  };
}

export function useScreenComposited(): boolean {
  return useSyncExternalStore(onScreenComposited, screenComposited, () => true);
}
