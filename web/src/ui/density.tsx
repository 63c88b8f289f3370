// The compact density of the bar's embedded panels, and the control sizes that
// follow from it.
import { createContext, useContext } from "react";

export const CompactDensity = createContext(false);

export function useCompact(): boolean {
  return useContext(CompactDensity);
}

export type ControlSize = "sm" | "md";

export function controlSize(compact: boolean): ControlSize {
  return compact ? "sm" : "md";
}

export function useControlSize(): ControlSize {
  return controlSize(useCompact());
}

/** Selects: small and at most 200 px wide in compact density, else medium and at most 320 px. */
export function selectSizing(compact: boolean): { size: ControlSize; maxWidth: number } {
  return compact ? { size: "sm", maxWidth: 200 } : { size: "md", maxWidth: 320 };
}

export function useSelectSizing(): { size: ControlSize; maxWidth: number } {
  return selectSizing(useCompact());
}
