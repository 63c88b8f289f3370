// The bell's list, for every feature that has something to tell the user.
//
// To add an entry: `pushNotification(makeNotification(kind, id, Date.now(), params))`.
// An id already in the list is never added again, so an id made of the kind and
// `hourKey(at)` (or `dateKey(at)`) shows an entry at most once an hour (a day).
// Nothing is pushed before the settings have arrived. The list holds the 50
// newest entries and lives in the settings (it survives restarts). The card
// shows texts for the kinds "update", "server", "error", "device",
// "meeting" (params: title, time, room) and "store" (the native side's, when a
// saved file held more than it may: params file, copy, dropped).
import { notificationStore } from "./store";
import type { AppNotification } from "../../platform/types";

export { NotificationStore, notificationStore, type NotificationPort, type NotificationSnapshot } from "./store";
export {
  NOTIFICATION_CAP,
  applyNotificationOp,
  dateKey,
  hourKey,
  makeNotification,
  notificationTime,
  unreadCount,
  type NotificationOp,
} from "./rules";
export { useNotifications } from "./useNotifications";
export { NotificationList } from "./NotificationList";

/** Adds an entry to the bell's list (see above). */
export const pushNotification = (item: AppNotification): void => notificationStore().push(item);
