// What the bar's neighbours hold that the bar's frame follows: a room of the
// rooms feature, the meeting-room pause, the meeting window, the phone's call
// and reason, and the touch-tone pad. The frame renders again when one of
// them changes, so the cards and pills the features plug in see it at once.
import { useMemo } from "react";
import { roomRejoinAllowed } from "../../../features/meetings/rules/rooms";
import { clearRoomPause, useRoomPause } from "../../../features/duties";
import { meetingStripStore, useMeetingStrip } from "../../../features/meetingstrip";
import { useBarSala } from "../../../features/meetings";
import { phoneLive, usePadOpen, usePhoneSelection, type PhoneReason } from "../../../features/phone";

export interface Neighbours {
  roomActive: boolean;
  /** The room translation was paused for, or null. */
  roomPausedFor: string | null;
  roomPaused: boolean;
  meetingOpen: boolean;
  phoneLive: boolean;
  phoneAvailable: boolean;
  phoneReason: PhoneReason;
  phonePad: boolean;
  clearRoomPause: () => void;
  rejoinAllowed: (code: string) => boolean;
  releaseDock: () => Promise<void>;
}

export function useNeighbours(): Neighbours {
  const roomActive = useBarSala((s) => s.active);
  const roomPausedFor = useRoomPause().pausedFor;
  const meetingOpen = useMeetingStrip((s) => s.status.open);
  const phone = usePhoneSelection(
    (v) => ({ live: phoneLive(v), available: v.available, reason: v.reason, phase: v.phase }),
    (a, b) => a.live === b.live && a.available === b.available && a.reason === b.reason && a.phase === b.phase,
  );
  const phonePad = usePadOpen();
  return useMemo(
    () => ({
      roomActive,
      roomPausedFor,
      roomPaused: roomPausedFor !== null,
      meetingOpen,
      phoneLive: phone.live,
      phoneAvailable: phone.available,
      phoneReason: phone.reason,
      phonePad,
      clearRoomPause,
      rejoinAllowed: roomRejoinAllowed,
      releaseDock: meetingStripStore().release,
    }),
    [roomActive, roomPausedFor, meetingOpen, phone, phonePad],
  );
}
