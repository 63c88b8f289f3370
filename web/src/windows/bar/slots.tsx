// Places where the bar's later parts plug in: rooms, the meeting window and
// docking, the phone and the camera. Until each is
// built its hook reports "nothing there" and its cards draw nothing.
import { useMemo } from "react";
import { roomRejoinAllowed } from "../../features/meetings/rules/rooms";
import { clearRoomPause, useRoomPause } from "../../features/duties";
import { meetingStripStore, useMeetingStrip } from "../../features/meetingstrip";
import { useBarSala } from "../../features/meetings";
import { phoneLive, usePadOpen, usePhoneSelection, type PhoneReason } from "../../features/phone";

export interface LaterHooks {
  roomActive: boolean;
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

export function useLaterHooks(): LaterHooks {
  const roomActive = useBarSala((s) => s.active);
  const roomPaused = useRoomPause().pausedFor !== null;
  const meetingOpen = useMeetingStrip((s) => s.status.open);
  const phone = usePhoneSelection(
    (v) => ({ live: phoneLive(v), available: v.available, reason: v.reason, phase: v.phase }),
    (a, b) => a.live === b.live && a.available === b.available && a.reason === b.reason && a.phase === b.phase,
  );
  const phonePad = usePadOpen();
  return useMemo(
    () => ({
      roomActive,
      roomPaused,
      meetingOpen,
      phoneLive: phone.live,
      phoneAvailable: phone.available,
      phoneReason: phone.reason,
      phonePad,
      clearRoomPause,
      rejoinAllowed: roomRejoinAllowed,
      releaseDock: meetingStripStore().release,
    }),
    [roomActive, roomPaused, meetingOpen, phone, phonePad],
  );
}

/** The cards of the column that later parts fill (rooms, phone, camera). */
export function LaterCards(_: { surface: string | null; view: string | null; maxPanelHeight: number }) {
  return null;
}
