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
export { MeetingLeaveCard, MeetingPill, MeetingStrip, formatMeetingElapsed } from "./views";
