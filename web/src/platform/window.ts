// Operations on the window that hosts the page: dragging, resizing from the
// south-east corner, its title, its opacity, hiding, its moves, its position
// and monitor.
// Failures are ignored: a view keeps its last measurement.
import { shellApi, type ShellMonitor, type Unlisten } from "./shell";

export type { ShellMonitor } from "./shell";

const ignore = () => undefined;

export const ShellWindow = {
  startDragging: (): Promise<void> => (shellApi()?.window.startDragging() ?? Promise.resolve()).then(ignore, ignore),
  startResizeDragging: (): Promise<void> =>
    (shellApi()?.window.startResizeDragging("SouthEast") ?? Promise.resolve()).then(ignore, ignore),
  setTitle: (title: string): Promise<void> =>
    (shellApi()?.window.setTitle(title) ?? Promise.resolve()).then(ignore, ignore),
  /** Draws the whole window at `opacity` (0..1); false when the window cannot (outside the application). */
  setOpacity: (opacity: number): Promise<boolean> => {
    const w = shellApi()?.window;
    if (!w?.setOpacity) return Promise.resolve(false);
    return w.setOpacity(opacity).then(
      () => true,
      () => false,
    );
  },
  hide: (): Promise<void> => (shellApi()?.window.hide() ?? Promise.resolve()).then(ignore, ignore),
  show: (): Promise<void> => (shellApi()?.window.show() ?? Promise.resolve()).then(ignore, ignore),
  onMoved: (handler: () => void): Promise<Unlisten> => {
    const w = shellApi()?.window;
    if (!w) return Promise.resolve(() => {});
    return w.onMoved(() => handler()).catch(() => () => {});
  },
  /** The window's top-left corner in physical pixels, or null. */
  outerPosition: (): Promise<{ x: number; y: number } | null> =>
    (shellApi()?.window.outerPosition() ?? Promise.resolve(null)).catch(() => null),
  /** The calling window's monitor in physical pixels, or null. */
  currentMonitor: (): Promise<ShellMonitor | null> =>
    (shellApi()?.window.currentMonitor() ?? Promise.resolve(null)).catch(() => null),
} as const;

/**
 * The room below a window: the work area's bottom and the window's top, both
 * in logical pixels. With no monitor information the screen's available
 * height stands in for the work area's bottom.
 */
export function roomBelow(
  monitor: ShellMonitor | null,
  position: { x: number; y: number } | null,
  availHeight: number,
): { workBottom: number; windowTop: number } {
  const scale = monitor?.scaleFactor || 1;
  const workBottom = monitor ? (monitor.workArea.position.y + monitor.workArea.size.height) / scale : availHeight;
  const windowTop = position ? position.y / scale : 0;
  return { workBottom, windowTop };
}

/** How far the pointer must travel from the press before the bar becomes a window drag. */
export const DRAG_THRESHOLD_PX = 4;

/** True once the pointer is more than the threshold away from where it was pressed. */
export function pastDragThreshold(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) > DRAG_THRESHOLD_PX;
}

/**
 * Window dragging for the whole page. The shell has no drag-region attribute,
 * so the page starts the drag itself: a primary-button press inside an element
 * marked data-drag-region (and not inside a control or an element marked
 * data-no-drag) moves the window. Returns the function that removes the hook.
 */
export function installDragRegions(doc: Document = document): () => void {
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-drag-region]");
    if (!region) return;
    const stop = e.target.closest("[data-no-drag], button, a, input, select, textarea, [role=button]");
    if (stop && region.contains(stop)) return;
    e.preventDefault();
    void ShellWindow.startDragging();
  };
  doc.addEventListener("mousedown", onDown);
  return () => doc.removeEventListener("mousedown", onDown);
}
