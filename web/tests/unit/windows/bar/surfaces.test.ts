// The bar's one open surface, alone: toggling, a request overtaken while the
// room for cards is measured, which surfaces hide the settings window, and
// what closing a card or the settings panel leaves alone.
import { describe, expect, it } from "vitest";
import { SurfaceStore } from "../../../../src/windows/bar/state/surfaces";

/** A port whose measuring ends when the test says so. */
function rig() {
  const pending: (() => void)[] = [];
  const log: string[] = [];
  const store = new SurfaceStore({
    measure: () => new Promise<void>((done) => pending.push(done)),
    hideSettings: () => log.push("hide_settings"),
  });
  const measured = async () => {
    for (const done of pending.splice(0)) done();
    await Promise.resolve();
  };
  return { store, log, measured };
}

describe("surfaces", () => {
  it("opens once measured, toggles the open one closed at once, and keeps it open when asked not to toggle", async () => {
    const { store, measured } = rig();
    store.open("lang");
    expect(store.getSnapshot()).toBeNull();
    await measured();
    expect(store.getSnapshot()).toBe("lang");
    store.open("lang", false);
    expect(store.getSnapshot()).toBe("lang");
    store.open("lang");
    expect(store.getSnapshot()).toBeNull();
  });

  it("drops a request overtaken by a newer one while it measured, a close included", async () => {
    const { store, measured } = rig();
    store.open("lang");
    store.open("notifs");
    await measured();
    expect(store.getSnapshot()).toBe("notifs");
    store.open("profile");
    store.open(null);
    await measured();
    expect(store.getSnapshot()).toBeNull();
  });

  it("hides the settings window for every surface but the island menu and the transparency card", async () => {
    const { store, log, measured } = rig();
    for (const name of ["close", "opacity", "lang", "settings", "sala"]) {
      store.open(name, false);
      await measured();
    }
    expect(log).toEqual(["hide_settings", "hide_settings", "hide_settings"]);
  });

  it("closing a card leaves the settings panel and the room entry; closing the panel leaves a card", async () => {
    const { store, measured } = rig();
    for (const open of ["settings", "sala"]) {
      store.open(open, false);
      await measured();
      store.setPop(null);
      expect(store.getSnapshot()).toBe(open);
    }
    store.setPop("monitor");
    await measured();
    store.setPanel(false);
    expect(store.getSnapshot()).toBe("monitor");
    store.setPanel(true);
    await measured();
    store.setPanel(false);
    expect(store.getSnapshot()).toBeNull();
  });
});
