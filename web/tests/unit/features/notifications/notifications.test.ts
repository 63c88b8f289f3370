// The bell's list: the one rule for its operations, the ids that make a kind
// appear once an hour, an entry's time, and the store that follows the
// settings and pushes only once they have arrived.
import { describe, expect, it } from "vitest";
import {
  applyNotificationOp,
  dateKey,
  hourKey,
  makeNotification,
  NotificationStore,
  notificationTime,
  type NotificationPort,
} from "../../../../src/features/notifications";
import { SettingsStore, ViewDefaults, previewSettings, type SettingsPort } from "../../../../src/features/settings";
import type { AppNotification, Settings } from "../../../../src/platform/types";

const entry = (id: string, at: number, read = false): AppNotification => ({ id, kind: "error", at, read, params: {} });

describe("notification rule", () => {
  it("pushes a new id first by time, never twice, and keeps the 50 newest", () => {
    const list = Array.from({ length: 50 }, (_, i) => entry(`e${i}`, 1000 - i));
    const pushed = applyNotificationOp(list, "push", entry("new", 2000));
    expect(pushed).toHaveLength(50);
    expect(pushed[0]!.id).toBe("new");
    expect(pushed.some((n) => n.id === "e49")).toBe(false);
    expect(applyNotificationOp(pushed, "push", entry("new", 3000))).toEqual(pushed);
    // An older entry goes where its time puts it.
    expect(applyNotificationOp([entry("a", 10), entry("b", 5)], "push", entry("c", 7)).map((n) => n.id)).toEqual([
      "a",
      "c",
      "b",
    ]);
  });

  it("marks one entry read, or every entry without an id; clear empties", () => {
    const list = [entry("a", 2), entry("b", 1)];
    expect(applyNotificationOp(list, "read", null, "b").map((n) => n.read)).toEqual([false, true]);
    expect(applyNotificationOp(list, "read").map((n) => n.read)).toEqual([true, true]);
    expect(applyNotificationOp(list, "clear")).toEqual([]);
  });

  it("makes an id per hour (a day for the cable) from the UTC time", () => {
    const at = Date.UTC(2026, 2, 2, 10, 59, 59);
    expect(hourKey(at)).toBe("2026-03-02T10");
    expect(hourKey(at + 1000)).toBe("2026-03-02T11");
    expect(dateKey(at)).toBe("2026-03-02");
  });

  it.each([
    [59_000, "now"],
    [61_000, "1 minute ago"],
    [3_599_000, "59 minutes ago"],
  ])("an entry %i ms old reads %s", (age, text) => {
    const now = new Date(2026, 2, 2, 12, 0, 0).getTime();
    expect(notificationTime(now - age, now, "en-US")).toBe(text);
  });

  it("an entry of earlier today shows its time, one of yesterday its date", () => {
    const now = new Date(2026, 2, 2, 12, 0, 0).getTime();
    expect(notificationTime(new Date(2026, 2, 2, 9, 5).getTime(), now, "en-GB")).toBe("09:05");
    expect(notificationTime(new Date(2026, 2, 1, 23, 0).getTime(), now, "en-GB")).toBe("01/03");
  });
});

function settingsPort(stored: Settings): SettingsPort & { broadcast(s: Settings): void } {
  const handlers: ((s: unknown) => void)[] = [];
  return {
    inShell: true,
    getSettings: async () => structuredClone(stored),
    saveSettingsPatch: async () => stored,
    checkDevices: async () => [],
    onSettings: async (h) => {
      handlers.push(h);
      return () => {};
    },
    preview: () => previewSettings(""),
    now: () => Date.now(),
    logError: () => {},
    broadcast: (s) => handlers.forEach((h) => h(structuredClone(s))),
  };
}

describe("notification store", () => {
  it("pushes nothing before the settings arrive, then adds through the native side and follows its list", async () => {
    const stored = { ...structuredClone(ViewDefaults), notifications: [entry("old", 1)] } as Settings;
    const native = settingsPort(stored);
    const sent: unknown[] = [];
    let kept: AppNotification[] = [entry("old", 1)];
    const port: NotificationPort = {
      inShell: true,
      update: async (op, item, id) => {
        sent.push({ op, id: item?.id ?? id });
        kept = applyNotificationOp(kept, op, item, id);
        return kept;
      },
    };
    const store = new NotificationStore(port, new SettingsStore(native));
    const off = store.subscribe(() => {});
    store.push(makeNotification("server", "server:x", 5));
    expect(sent).toEqual([]);
    await expect.poll(() => store.getSnapshot().loaded).toBe(true);
    expect(store.getSnapshot().list.map((n) => n.id)).toEqual(["old"]);
    store.push(makeNotification("server", "server:x", 5));
    await expect.poll(() => store.getSnapshot().list.length).toBe(2);
    // A listed id is not sent again.
    store.push(makeNotification("server", "server:x", 6));
    expect(sent).toEqual([{ op: "push", id: "server:x" }]);
    // Another window's change replaces the list.
    native.broadcast({ ...stored, notifications: [] } as Settings);
    await expect.poll(() => store.getSnapshot().list.length).toBe(0);
    off();
  });

  it("an answer that comes after a broadcast of a newer list does not put the older list back", async () => {
    const stored = { ...structuredClone(ViewDefaults), notifications: [] } as Settings;
    const native = settingsPort(stored);
    let answer!: (list: AppNotification[]) => void;
    const port: NotificationPort = { inShell: true, update: () => new Promise((r) => (answer = r)) };
    const store = new NotificationStore(port, new SettingsStore(native));
    const off = store.subscribe(() => {});
    await expect.poll(() => store.getSnapshot().loaded).toBe(true);
    store.push(entry("mine", 5));
    // Another change, stored after this one, is broadcast before this one's answer arrives.
    native.broadcast({ ...stored, notifications: [entry("theirs", 6), entry("mine", 5)] } as Settings);
    await expect.poll(() => store.getSnapshot().list.length).toBe(2);
    answer([entry("mine", 5)]);
    await new Promise((r) => setTimeout(r, 0));
    expect(store.getSnapshot().list.map((n) => n.id)).toEqual(["theirs", "mine"]);
    off();
  });

  it("outside the application the same operations work on the page's own list", async () => {
    const store = new NotificationStore(
      { inShell: false, update: () => Promise.reject("not used") },
      new SettingsStore({ ...settingsPort(structuredClone(ViewDefaults) as Settings), inShell: false }),
    );
    store.subscribe(() => {});
    store.push(entry("a", 1));
    store.push(entry("b", 2));
    await store.read("a");
    expect(store.getSnapshot().list.map((n) => [n.id, n.read])).toEqual([
      ["b", false],
      ["a", true],
    ]);
    await store.clear();
    expect(store.getSnapshot().list).toEqual([]);
  });
});

describe("the bell's entry of a store the native side repaired", () => {
  it("names the file and where the whole file is kept", async () => {
    const { render } = await import("@testing-library/react");
    const { createElement } = await import("react");
    const { NotificationList } = await import("../../../../src/features/notifications/NotificationList");
    const entry = {
      id: "store-settings.json.unreadable-1",
      kind: "store",
      at: Date.now(),
      read: false,
      params: { file: "settings.json", copy: "/home/u/settings.json.unreadable-1", dropped: "junk" },
    };
    const noop = () => {};
    const view = render(
      createElement(NotificationList, {
        list: [entry],
        translating: false,
        onRead: noop,
        onClear: noop,
        onUpdate: noop,
        onMeeting: noop,
        onBrowser: noop,
        onClose: noop,
      }),
    );
    const text = view.container.querySelector('[data-notif="store"]')?.textContent ?? "";
    expect(text).toContain(
      "Some saved data was too large and was left out of settings.json. The whole file is kept in /home/u/settings.json.unreadable-1.",
    );
    view.unmount();
  });
});
