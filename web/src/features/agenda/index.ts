// What other features may use of the agenda: they import it from here only.
export { Agenda, type AgendaProps } from "./views/Agenda";
export { AGENDA_VIEW_KEY, type AgendaView } from "./rules/calendar";
export {
  reminderNotification,
  reminderTexts,
  useAgendaReminders,
  type ReminderAccount,
  type ReminderPort,
} from "./reminders";
export { SoonCard } from "./views/SoonCard";
