// The bell's list of the page: a copy of the settings' `notifications` that
// the native side keeps (through `notifications_update`, which answers the new
// list), reset from the settings whenever another window changes them.
// Outside the application the same operations work on the page's own list.
import { inShell, NativeBridge } from "../../platform/bridge";
import { createStore } from "../../platform/store";
import type { AppNotification } from "../../platform/types";
import { settingsStore, type SettingsStore } from "../settings";
import { applyNotificationOp, type NotificationOp } from "./rules";

export interface NotificationPort {
  inShell: boolean;
  update(op: NotificationOp, item: AppNotification | null, id: string | null): Promise<AppNotification[]>;
}

export interface NotificationSnapshot {
  list: readonly AppNotification[];
  /** The settings have arrived: only then are new entries pushed. */
  loaded: boolean;
}

const shellPort: NotificationPort = {
  inShell,
  update: (op, item, id) => NativeBridge.notifications(op, item, id),
};

export class NotificationStore {
  // Its first reader starts following the settings, for the life of the page.
  private readonly store = createStore<NotificationSnapshot>(
    { list: [], loaded: false },
    { start: () => this.follow() },
  );
  private fromSettings: unknown = null;
  private unfollow: (() => void) | null = null;

  constructor(
    private readonly port: NotificationPort,
    private readonly settings: SettingsStore,
  ) {}

  getSnapshot = this.store.getSnapshot;
  subscribe = this.store.subscribe;

  private get snap(): NotificationSnapshot {
    return this.store.getSnapshot();
  }

  private set(list: readonly AppNotification[], loaded = this.snap.loaded): void {
    if (list === this.snap.list && loaded === this.snap.loaded) return;
    this.store.set({ list, loaded });
  }

  /** Follows the settings for the life of the page: a new stored list replaces the shown one. */
  private follow(): void {
    if (this.unfollow) return;
    const sync = () => {
      const s = this.settings.getSnapshot();
      const stored = s.settings.notifications as unknown as AppNotification[];
      if (stored !== this.fromSettings) {
        this.fromSettings = stored;
        this.set(Array.isArray(stored) ? stored : [], s.loaded);
      } else if (s.loaded !== this.snap.loaded) {
        this.set(this.snap.list, s.loaded);
      }
    };
    this.unfollow = this.settings.subscribe(sync);
    sync();
  }

  /**
   * One operation: in the application the native side's answer becomes the
   * list, unless a settings broadcast came while it was on its way
   * (another window's or the native side's own change, stored before or after
   * this one: every change is broadcast, this one's too, so the newest list
   * comes that way and an answer taken after it could only put back an older
   * one). A failure leaves the list.
   */
  notify = (op: NotificationOp, item: AppNotification | null = null, id: string | null = null): Promise<void> => {
    if (!this.port.inShell) {
      this.set(applyNotificationOp(this.snap.list, op, item, id));
      return Promise.resolve();
    }
    const seen = this.settings.broadcastsTaken();
    return this.port.update(op, item, id).then(
      (list) => {
        if (Array.isArray(list) && this.settings.broadcastsTaken() === seen) this.set(list);
      },
      (e) => console.warn("[bell]", e),
    );
  };

  /** Adds an entry once the settings are there, unless its id is listed already. */
  push = (item: AppNotification): void => {
    this.follow();
    if (!this.snap.loaded || this.snap.list.some((n) => n.id === item.id)) return;
    void this.notify("push", item);
  };

  /** Marks one entry read, or every entry without an id. */
  read = (id?: string | null): Promise<void> => this.notify("read", null, id ?? null);

  clear = (): Promise<void> => this.notify("clear");
}

let shared: NotificationStore | null = null;

/** The page's one list. */
export function notificationStore(): NotificationStore {
  shared ??= new NotificationStore(shellPort, settingsStore());
  return shared;
}
