// A view's access to the bell's list: the entries, the unread count and the operations.
import { useStore } from "../../platform/store";
import { notificationStore, type NotificationStore } from "./store";
import { unreadCount } from "./rules";

export function useNotifications(store: NotificationStore = notificationStore()) {
  const snap = useStore(store);
  return {
    list: snap.list,
    loaded: snap.loaded,
    unread: unreadCount(snap.list),
    push: store.push,
    read: store.read,
    clear: store.clear,
  };
}
