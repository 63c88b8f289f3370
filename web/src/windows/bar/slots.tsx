// Places where the bar's later parts plug in: rooms, the meeting window and
// docking, the phone and the camera. Until each is
// built its hook reports "nothing there" and its cards draw nothing.
import { useMemo } from "react";
import { roomRejoinAllowed } from "../../features/meetings/rules/rooms";
import { useBarSala } from "../../features/meetings";

export interface LaterHooks {
  roomActive: boolean;
  roomPaused: boolean;
  meetingOpen: boolean;
  phoneLive: boolean;
  phoneAvailable: boolean;
  clearRoomPause: () => void;
  rejoinAllowed: (code: string) => boolean;
  releaseDock: () => Promise<void>;
  openPhone: () => void;
}

export function useLaterHooks(): LaterHooks {
  const roomActive = useBarSala((s) => s.active);
  return useMemo(
    () => ({
      roomActive,
      roomPaused: false,
      meetingOpen: false,
      phoneLive: false,
      phoneAvailable: false,
      clearRoomPause: () => {},
      rejoinAllowed: roomRejoinAllowed,
      releaseDock: () => Promise.resolve(),
      openPhone: () => {},
    }),
    [roomActive],
  );
}

/** The cards of the column that later parts fill (rooms, phone, camera). */
export function LaterCards(_: { surface: string | null; view: string | null; maxPanelHeight: number }) {
  return null;
}
