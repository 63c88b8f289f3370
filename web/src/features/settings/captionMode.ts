// The caption layout setting: four modes in the order the cycle button walks
// them. "rooms" is an older stored value that means "below".

export const CAPTION_MODES = ["island", "left", "below", "free"] as const;
export type CaptionMode = (typeof CAPTION_MODES)[number];

export function normalizeCaptionMode(value: unknown): CaptionMode {
  if (value === "rooms") return "below";
  return value === "left" || value === "below" || value === "free" ? value : "island";
}

export function nextCaptionMode(mode: unknown): CaptionMode {
  const i = (CAPTION_MODES as readonly unknown[]).indexOf(mode);
  return i < 0 ? "island" : CAPTION_MODES[(i + 1) % CAPTION_MODES.length]!;
}

/** How many caption pairs a caption view shows in the mode. */
export function captionPairLimit(mode: unknown): number {
  if (mode === "left" || mode === "free") return 14;
  if (mode === "below") return 2;
  return 3;
}
