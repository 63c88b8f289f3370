// The camera delay: how it is shown, and what delay is in force. The bar feeds
// the translation latency of the user's own sentences to its estimate of the
// automatic delay.
import { cameraDelayApplies, cameraDelayMs, repairCameraDelay, type CameraDelay, type VideoMode } from "./rules/camera";

/** A delay as seconds with exactly one decimal, rounded to the nearest 100 ms, in the locale's number format. */
export function formatDelaySeconds(ms: number, locale: string): string {
  const tenths = Math.round(ms / 100) / 10;
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(tenths);
}

/** The stored camera delay in its repaired form (a value that is not an object, or a bad manualMs). */
export const normalizeCameraDelay = (value: unknown): CameraDelay => repairCameraDelay(value);

/** The translation latency of an "out" sentence, when it carries a finite latency.total_ms; none otherwise. */
export function outLatencyMs(sentence: { direction?: unknown; latency?: unknown } | null | undefined): number | null {
  if (!sentence || sentence.direction !== "out") return null;
  const latency = sentence.latency;
  if (typeof latency !== "object" || latency === null) return null;
  const total = (latency as Record<string, unknown>).total_ms;
  return typeof total === "number" && Number.isFinite(total) ? total : null;
}

/** The delay in force: the camera's delay when it applies to this mode (camera video, translated audio), else 0. */
export function effectiveCameraDelay(mode: VideoMode | unknown, prefs: CameraDelay, estimateMs: number | null): number {
  return cameraDelayApplies(mode, prefs) ? cameraDelayMs(estimateMs, prefs) : 0;
}
