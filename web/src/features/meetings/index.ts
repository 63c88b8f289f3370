// What other features may use of meetings: they import it from here only.
export {
  engineCaptionItem,
  meetingCaptionItem,
  pushCaption,
  roomsUrl,
  type CaptionItem,
  type RoomCaptions,
} from "./rules/rooms";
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
