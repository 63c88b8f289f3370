// Where the bar shows captions (the captions themselves come from the caption
// feed, ../island/captionFeed): in the island only in caption mode "island",
// in the compact pill while nothing else holds the bar, and not at all while
// preparing or in passthrough. The mode in force is told to the native side
// (which moves or shows the captions window) and cycled by the caption-mode
// button; the page's caption identity follows the signed-in user.
import { useCallback, useEffect } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { uiText } from "../../../platform/i18n/locale";
import type { Settings } from "../../../platform/types";
import { nextCaptionMode, normalizeCaptionMode, type CaptionMode } from "../../../features/settings";
import { captionModeLabelKeys, setCaptionSelf } from "../../../features/captions";

type CaptionSelf = Parameters<typeof setCaptionSelf>[0];

export interface CaptionPlace {
  mode: CaptionMode;
  /** Captions show (in the island or elsewhere): the voice or live phase, not preparing, not passthrough. */
  showCaptions: boolean;
  /** The compact pill can show them: nothing else holds the bar and the compact form is not "buttons". */
  compactAvailable: boolean;
  /** A new caption opens the island: they show in the island and the pill cannot hold them. */
  opensIsland: boolean;
}

export function captionPlace(p: {
  captionMode: unknown;
  barCompact: unknown;
  preparing: boolean;
  phase: string;
  passthrough: boolean;
  roomActive: boolean;
  meetingOpen: boolean;
  phoneLive: boolean;
}): CaptionPlace {
  const mode = normalizeCaptionMode(p.captionMode);
  const showCaptions = !p.preparing && (p.phase === "voice" || p.phase === "live") && !p.passthrough;
  const compactAvailable = p.barCompact !== "buttons" && !p.roomActive && !p.meetingOpen && !p.phoneLive;
  return { mode, showCaptions, compactAvailable, opensIsland: mode === "island" && !compactAvailable };
}

/** The newest caption's key from each source the bar shows ("" for none). */
export interface CaptionKeys {
  /** The engine's newest sentence. */
  sentence: string;
  /** The room's newest final caption spoken by someone else. */
  room: string;
  /** The meeting window's newest caption. */
  meeting: string;
}

export const NO_CAPTION_KEYS: Readonly<CaptionKeys> = Object.freeze({ sentence: "", room: "", meeting: "" });

/**
 * The key of the caption that has just arrived, or "" for none: a new sentence
 * of the engine, a new line of the room said by someone else, or a new line of
 * the meeting window while it is open. Each source is followed on its own, so
 * the sentences of an earlier translation never hide a room's or a meeting's.
 */
export function arrivedCaption(prev: CaptionKeys, next: CaptionKeys, meetingOpen: boolean): string {
  if (next.sentence && next.sentence !== prev.sentence) return next.sentence;
  if (next.room && next.room !== prev.room) return next.room;
  if (meetingOpen && next.meeting && next.meeting !== prev.meeting) return next.meeting;
  return "";
}

export function useBarCaptions(p: {
  mode: CaptionMode;
  loaded: boolean;
  update: (patch: Partial<Settings>) => void;
  toast: (text: string) => void;
  self: CaptionSelf;
}): { cycle: () => void } {
  const { mode, loaded, update, toast, self } = p;
  useEffect(() => {
    if (inShell && loaded) NativeBridge.setCaptionLayout(mode).catch(() => {});
  }, [loaded, mode]);
  useEffect(() => setCaptionSelf(self), [self]);
  const cycle = useCallback(() => {
    const next = nextCaptionMode(mode);
    update({ captionMode: next });
    if (inShell)
      NativeBridge.saveSettingsPatch({ captionMode: next }).catch((e) => console.error("save_settings_patch", e));
    toast(uiText(captionModeLabelKeys[next]));
  }, [mode, update, toast]);
  return { cycle };
}
