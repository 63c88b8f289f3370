// The island tour's fifteen steps: which control each one points at and which
// of them a user's situation leaves out.
import type { TextKey } from "../../platform/i18n/texts";

export const TOUR_ANCHORS = [
  "power",
  "langs",
  "voice",
  "vmic",
  "monitor",
  "langs",
  "captions",
  "meeting",
  "phone",
  "events",
  "camera",
  "bell",
  "mic",
  "profile",
  "settings",
] as const;

export interface TourStep {
  id: number;
  anchor: string;
  /** The text is the phone's reason for not dialling, drawn in a subtler colour. */
  reason: boolean;
  /** That reason's title key (with `reason`). */
  reasonKey: TextKey | "";
}

export interface TourContext {
  camera: boolean;
  phoneVisible: boolean;
  phoneReason: string;
  /** The title key of the phone's reason. */
  phoneReasonKey: string;
  original: boolean;
  inMeeting: boolean;
}

export function tourSteps(ctx: TourContext): TourStep[] {
  const steps: TourStep[] = [];
  TOUR_ANCHORS.forEach((anchor, i) => {
    const id = i + 1;
    if (id === 3 && ctx.original) return;
    if (id === 6 && (ctx.original || ctx.inMeeting)) return;
    if (id === 11 && !ctx.camera) return;
    if (id === 9 && (!ctx.phoneVisible || ctx.phoneReason === "hidden")) return;
    const reason = id === 9 && ctx.phoneReason !== "dial";
    steps.push({ id, anchor, reason, reasonKey: reason ? (ctx.phoneReasonKey as TextKey) : "" });
  });
  return steps;
}

/** Where the tip sits in its 660-pixel row: its left edge and its arrow's, from the anchor's centre. */
export function tipPlacement(centre: number): { left: number; arrow: number } {
  const left = Math.max(10, Math.min(centre - 40, 660 - 340 - 10));
  return { left, arrow: centre - left - 6 };
}
