// Dragging and clicking the island: a press on a control is left alone; a
// move past the threshold starts the shell's window drag once (a docked bar is
// released first); a release without a drag on a "drag" target toggles.
import { useRef } from "react";
import { inShell } from "../../../platform/bridge";
import { pastDragThreshold, ShellWindow } from "../../../platform/window";
import { classifyPress, type PressKind } from "./rules";

export interface DragHandlers {
  onPointerDown: (e: React.PointerEvent) => void;
  onPointerMove: (e: React.PointerEvent) => void;
  /** The release handler; only the island's own release may toggle. */
  endPress: (toggleAllowed: boolean) => (e: React.PointerEvent) => void;
}

export function useDrag(onToggle: () => void, releaseDock: () => Promise<void>): DragHandlers {
  const press = useRef<{ x: number; y: number; kind: PressKind; dragged: boolean } | null>(null);
  return {
    onPointerDown: (e) => {
      if (e.button !== 0) return;
      const k = classifyPress(e.target as Element);
      if (k === "control") return;
      press.current = { x: e.clientX, y: e.clientY, kind: k, dragged: false };
    },
    onPointerMove: (e) => {
      const p = press.current;
      if (!p || p.dragged || !pastDragThreshold(p, { x: e.clientX, y: e.clientY })) return;
      p.dragged = true;
      document.body.dataset.dragging = "true";
      if (inShell) void releaseDock().then(() => ShellWindow.startDragging());
    },
    endPress: (toggleAllowed) => (e) => {
      const p = press.current;
      press.current = null;
      delete document.body.dataset.dragging;
      if (!p || p.dragged || p.kind !== "drag" || !toggleAllowed || e.button !== 0) return;
      onToggle();
    },
  };
}
