// What the user hears of the others' original voice, as the hearing card shows
// it: a switch and a level, where 100 % means the original replaces the
// translation and a lower level plays it under the translation.
import type { OriginalMode } from "../../../platform/types";

export const ORIGINAL_LEVELS = ["0.25", "0.5", "0.75", "1"] as const;
export type OriginalLevel = (typeof ORIGINAL_LEVELS)[number];

export const DEFAULT_ORIGINAL: OriginalMode = { hearOriginal: false, originalBed: false, originalBedLevel: 0.25 };

/** The offered level nearest to a stored one; a tie goes to the lower level. */
export function nearestLevel(level: number): OriginalLevel {
  let best: OriginalLevel = ORIGINAL_LEVELS[0];
  for (const l of ORIGINAL_LEVELS) if (Math.abs(Number(l) - level) < Math.abs(Number(best) - level)) best = l;
  return best;
}

export function originalView(m: OriginalMode): { on: boolean; level: OriginalLevel } {
  if (m.hearOriginal) return { on: true, level: "1" };
  return { on: m.originalBed, level: nearestLevel(m.originalBedLevel) };
}

export function originalMode(on: boolean, level: OriginalLevel, current: OriginalMode): OriginalMode {
  if (!on) return { hearOriginal: false, originalBed: false, originalBedLevel: current.originalBedLevel };
  if (level === "1") return { hearOriginal: true, originalBed: false, originalBedLevel: current.originalBedLevel };
  return { hearOriginal: false, originalBed: true, originalBedLevel: Number(level) };
}

/** An answer of the native side as a mode: an absent level keeps `fallback`'s. */
export function readOriginalMode(v: unknown, fallback: number): OriginalMode {
  const o = (v && typeof v === "object" ? v : {}) as Partial<OriginalMode>;
  return {
    hearOriginal: o.hearOriginal === true,
    originalBed: o.originalBed === true,
    originalBedLevel:
      typeof o.originalBedLevel === "number" && Number.isFinite(o.originalBedLevel) ? o.originalBedLevel : fallback,
  };
}

/** The page's preview parameter "orig": "hear", or "bed" with optional level digits. */
export function previewOriginal(param: string | null): OriginalMode {
  if (param === "hear") return { ...DEFAULT_ORIGINAL, hearOriginal: true };
  const m = /^bed(\d{2,3})?$/.exec(param ?? "");
  if (m) return { hearOriginal: false, originalBed: true, originalBedLevel: m[1] ? Number(m[1]) / 100 : 0.25 };
  return DEFAULT_ORIGINAL;
}

export function percentLabel(level: number, locale: string): string {
  try {
    return new Intl.NumberFormat(locale, { style: "percent" }).format(level);
  } catch {
    return `${Math.round(level * 100)} %`;
  }
}
