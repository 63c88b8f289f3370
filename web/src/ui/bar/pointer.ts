// Controls on the bar keep their presses from dragging or toggling it.
import type { PointerEvent as ReactPointerEvent } from "react";

/** Spread on a control inside the bar: its presses never reach the island (no drag, no toggle). */
export const stopBarPointer = {
  onPointerDown: (e: ReactPointerEvent) => e.stopPropagation(),
  onPointerUp: (e: ReactPointerEvent) => e.stopPropagation(),
};
