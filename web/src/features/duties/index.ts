// What the bar's background duties offer the bar: they import it from here only.
export {
  clearRoomPause,
  roomPauseStore,
  useBrowserRoom,
  useMeetingRoomPause,
  useRoomPause,
  type BrowserRoomSource,
  type PauseEngine,
  type RoomPause,
} from "./roomPause";
export {
  shellDutiesPort,
  useCallDuck,
  useCallOffer,
  usePresence,
  useRemoteLog,
  useTrayTone,
  type DutiesPort,
} from "./duties";
export { currentMeetingRoom, dotConnection, presenceRoom, trayTone, type TrayTone } from "./rules";
