// What of the engine picture the bar's frame shows. Captions arrive up to ten
// times a second and the status poll brings new levels and counters three
// times a second; the frame reads neither (the caption views, the primary
// button and the listening pill subscribe to them themselves), so it renders
// again only when something it shows changes.
import type { EngineSnapshot, EngineStatusView } from "../../../features/engine";

/** Status fields that move on every poll while translating; the bar's frame never reads them. */
export const LIVE_STATUS_FIELDS = [
  "micLevel",
  "callLevel",
  "micRms",
  "micDb",
  "micPeakDb",
  "micClip",
  "micVoice",
  "micSilent",
  "outBufferedS",
  "inBufferedS",
  "outSentS",
  "inSentS",
  "outMutedS",
  "inMutedS",
  "droppedFrames",
  "underruns",
  "heldS",
  "micMutedS",
  "echoRemovedDb",
  "micQuality",
  "pttActive",
] as const;

function calmStatusText(s: EngineStatusView): string {
  const rest: Record<string, unknown> = { ...s };
  for (const k of LIVE_STATUS_FIELDS) delete rest[k];
  return JSON.stringify(rest);
}

/** The picture without the captions, the partial texts and the live status fields (held as they were). */
export function sameFrame(a: EngineSnapshot, b: EngineSnapshot): boolean {
  for (const k of Object.keys(b) as (keyof EngineSnapshot)[]) {
    if (k === "sentences" || k === "partials" || k === "live" || k === "logs" || k === "ttsChars") continue;
    if (k === "state") {
      if (a.state !== b.state && calmStatusText(a.state) !== calmStatusText(b.state)) return false;
    } else if (a[k] !== b[k]) return false;
  }
  return true;
}

/** The whole picture, for a selection that decides itself what counts as a change. */
export const wholeSnapshot = (s: EngineSnapshot) => s;
