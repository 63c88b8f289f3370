// What the bar's neighbours hold that the bar's frame follows: a room of the
// rooms feature and which of its cards are due, the meeting-room pause, the
// meeting window, the phone's call and reason, and the touch-tone pad. The frame renders again when one of
// them changes, so the cards and pills the features plug in see it at once.
import { useMemo } from "react";
import { roomRejoinAllowed, useBarSala } from "../../../features/meetings";
import { clearRoomPause, useRoomPause } from "../../../features/duties";
import { useMeetingStrip } from "../../../features/meetingstrip";
import { phoneLive, usePadOpen, usePhoneSelection, type PhoneReason } from "../../../features/phone";

export interface Neighbours {
  roomActive: boolean;
  /**
   * Which of the rooms' cards are due, as one number (a question to switch
   * rooms, a knock, the invitation): a room link or a knock may come while the
   * island is collapsed and nothing else moves the frame.
   */
  roomCards: number;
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
}

export function useNeighbours(): Neighbours {
  const roomActive = useBarSala((s) => s.active);
  const roomCards = useBarSala(
    (s) => (s.switchTo !== null ? 1 : 0) | (s.knocks.length > 0 ? 2 : 0) | (s.inviteOpen ? 4 : 0),
  );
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
      roomCards,
      roomPausedFor,
      roomPaused: roomPausedFor !== null,
      meetingOpen,
      phoneLive: phone.live,
      phoneAvailable: phone.available,
      phoneReason: phone.reason,
      phonePad,
      clearRoomPause,
      rejoinAllowed: roomRejoinAllowed,
    }),
    [roomActive, roomCards, roomPausedFor, meetingOpen, phone, phonePad],
  );
}
