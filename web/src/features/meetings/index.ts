// What other features may use of meetings: they import it from here only.
export { isPhoneRoom, roomErrorKey, roomRejoinAllowed, roomsUrl, roomWebLink } from "./rules/rooms";
export {
  PERIODS,
  browserMeetingAction,
  dueReminders,
  inMeetingText,
  meetingNotOver,
  meetingTimeLabel,
  minutesUntil,
  nextMeeting,
  reminderKey,
  type BrowserMeetingState,
} from "./rules/meetings";
export { formatMeetingElapsed, meetingPath, openMeetingRoom, type MeetingAccount } from "./meetingWindow";
export { SalaModel, type SalaSnapshot } from "./sala/salaModel";
export { detectedCall, putOffSoon, setDetectedCall, usePutOffSoon } from "./sala/call";
export { barSalaModel, useBarSala, useSala, accountDisplayName } from "./sala/useSala";
export {
  entryRequestFromQuery,
  normalizeEntryRequest,
  type SalaEntryRequest,
  type SalaLink,
  type SalaStart,
} from "./sala/entry";
export { SalaEntry, type SalaEntryProps } from "./views/SalaEntry";
export { SalaCard, SalaPeople, SalaPill, salaView, type SalaView } from "./views/SalaCard";
export { SalaInvite, SalaKnockCard, SalaSwitchCard } from "./views/SalaCards";
export { AgentViewControl } from "./views/AgentView";
export { EventsLinkCard } from "./views/EventsLinkCard";
export { CardHeader, StateChip } from "./views/parts";
export { RoomIslandView } from "./bar";
export { copyInvite, openMeeting, openMeetingFromBar, openRoomInBrowser, openRoomsPage, toastFromWindow } from "./open";
