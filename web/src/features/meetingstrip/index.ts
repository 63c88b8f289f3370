// What other features may use of the meeting strip: they import it from here only.
export {
  EMPTY_MEETING,
  dockOffer,
  meetingStripStore,
  readMeetingState,
  useMeetingStrip,
  type MeetingSnapshot,
  type MeetingStripPort,
} from "./store";
// Its views (./views: the strip, the pill and the leave card) load on demand and are not named here.
