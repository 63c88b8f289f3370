import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { BUSY_RETRY_MS } from "../../../../src/features/settings/settingsStore";
import {
  SettingsStore,
  ViewDefaults,
  captionPairLimit,
  nextCaptionMode,
  normalizeCaptionMode,
  previewSettings,
  useSettings,
  type SettingsPort,
} from "../../../../src/features/settings";
import type { Settings, SettingsPatch } from "../../../../src/platform/types";

/** A fake native side: answers are settled by the test, so every interleaving can be set up. */
class FakeNative {
  stored: Settings = { ...structuredClone(ViewDefaults), myLang: "pt", barOpacity: 70 };
  saves: SettingsPatch[] = [];
  checks: Settings[] = [];
  errors: unknown[][] = [];
  failSave: string | null = null;
  failRead = false;
  handlers: ((s: Settings) => void)[] = [];
  private gate: Promise<void> | null = null;
  holdReads() {
    let open!: () => void;
    this.gate = new Promise((r) => (open = r));
    return () => {
      this.gate = null;
      open();
    };
  }
  broadcast(s: Settings) {
    this.stored = s;
    for (const h of this.handlers) h(structuredClone(s));
  }
  port(inShell = true, search = ""): SettingsPort {
    return {
      inShell,
      getSettings: async () => {
        if (this.gate) await this.gate;
        if (this.failRead) throw "store unavailable";
        return structuredClone(this.stored);
      },
      saveSettingsPatch: async (patch) => {
        this.saves.push(structuredClone(patch));
        if (this.failSave) throw this.failSave;
        this.stored = { ...this.stored, ...patch } as Settings;
        return structuredClone(this.stored);
      },
      checkDevices: async (s) => {
        this.checks.push(s);
        return s.micDevice === "bad" ? ["warn.mic\u001Fbusy"] : [];
      },
      onSettings: async (h) => {
        this.handlers.push(h);
        return () => (this.handlers = this.handlers.filter((x) => x !== h));
      },
      preview: () => previewSettings(search),
      now: () => Date.now(),
      logError: (...args) => this.errors.push(args),
    };
  }
}

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

describe("settings store", () => {
  let native: FakeNative;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    native = new FakeNative();
  });
  afterEach(() => vi.useRealTimers());

  async function started(n = native) {
    const store = new SettingsStore(n.port());
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    return store;
  }

  it("starts from the view defaults, then shows the stored record, checks devices once loaded", async () => {
    const release = native.holdReads();
    const store = new SettingsStore(native.port());
    store.start();
    expect(store.getSnapshot()).toMatchObject({ loaded: false, settings: ViewDefaults, warnings: [] });
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot()).toMatchObject({ loaded: true, savedAt: 0 });
    expect(store.getSnapshot().settings.myLang).toBe("pt");
    expect(native.checks).toHaveLength(1);
  });

  it("a failed first read keeps the defaults and counts as loaded", async () => {
    native.failRead = true;
    const store = await started();
    expect(store.getSnapshot().loaded).toBe(true);
    expect(store.getSnapshot().settings).toEqual(ViewDefaults);
  });

  it("two updates 100 ms apart make one save with both keys, 300 ms after the second", async () => {
    const store = await started();
    store.update({ barOpacity: 60 });
    await vi.advanceTimersByTimeAsync(100);
    store.update((s) => ({ ...s, captionMode: "left" }));
    await vi.advanceTimersByTimeAsync(299);
    expect(native.saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.saves).toEqual([{ barOpacity: 60, captionMode: "left" }]);
    expect(store.getSnapshot().savedAt).toBe(1_000_000 + 400);
    expect(native.checks).toHaveLength(2);
  });

  it.each<[string, Partial<Settings>]>([
    ["the same number", { barOpacity: 70 }],
    ["an equal nested record", { monitor: { enabled: false, volume: 0.6, ear: "both" } }],
    ["an equal list", { pttKeys: ["Ctrl", "Alt"] }],
  ])("an update to %s sends nothing", async (_n, change) => {
    const store = await started();
    store.update(change);
    await vi.advanceTimersByTimeAsync(1000);
    expect(native.saves).toEqual([]);
  });

  it("sends a nested record whole when one member changes; a key missing from the new value is not sent", async () => {
    const store = await started();
    store.update((s) => {
      const { token: _dropped, ...rest } = s;
      return { ...rest, monitor: { enabled: true, volume: 0.6, ear: "both" } } as Settings;
    });
    await vi.advanceTimersByTimeAsync(300);
    expect(native.saves).toEqual([{ monitor: { enabled: true, volume: 0.6, ear: "both" } }]);
  });

  it("a broadcast while an edit waits shows its values for other keys and the edit for the edited key", async () => {
    const store = await started();
    store.update({ barOpacity: 55 });
    native.broadcast({ ...native.stored, barOpacity: 90, targetLang: "fr" });
    expect(store.getSnapshot().settings).toMatchObject({ barOpacity: 55, targetLang: "fr" });
    await vi.advanceTimersByTimeAsync(300);
    expect(native.saves).toEqual([{ barOpacity: 55 }]);
    expect(store.getSnapshot().settings).toMatchObject({ barOpacity: 55, targetLang: "fr" });
  });

  it("an answer that arrives after newer edits has them laid over it", async () => {
    let finish!: (s: Settings) => void;
    const port = native.port();
    const slow = new SettingsStore({
      ...port,
      saveSettingsPatch: (p) => {
        native.saves.push(p);
        return new Promise((r) => (finish = r));
      },
    });
    slow.start();
    await vi.advanceTimersByTimeAsync(0);
    slow.update({ barOpacity: 50 });
    await vi.advanceTimersByTimeAsync(300);
    slow.update({ targetLang: "de" });
    finish({ ...native.stored, barOpacity: 50 });
    await vi.advanceTimersByTimeAsync(0);
    expect(slow.getSnapshot().settings).toMatchObject({ barOpacity: 50, targetLang: "de" });
  });

  it("a save waits for the answer of the one under way, then sends the edits made meanwhile in one", async () => {
    // Saves answer when the test says so; two at once could be stored in either order.
    const finish: (() => void)[] = [];
    const slow = new SettingsStore({
      ...native.port(),
      saveSettingsPatch: (p) => {
        native.saves.push(p);
        return new Promise((r) =>
          finish.push(() => {
            native.stored = { ...native.stored, ...p } as Settings;
            r(structuredClone(native.stored));
          }),
        );
      },
    });
    slow.start();
    await vi.advanceTimersByTimeAsync(0);
    slow.update({ barOpacity: 50 });
    await vi.advanceTimersByTimeAsync(300);
    // Another window's record, stored before this save: the edit under way stays shown over it.
    native.broadcast({ ...native.stored, barOpacity: 90, captionMode: "left" });
    expect(slow.getSnapshot().settings).toMatchObject({ barOpacity: 50, captionMode: "left" });
    slow.update({ barOpacity: 45 });
    await vi.advanceTimersByTimeAsync(300);
    slow.update({ targetLang: "de" });
    let flushed = false;
    void slow.saveNow().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(1000);
    expect(native.saves).toEqual([{ barOpacity: 50 }]);
    expect(slow.getSnapshot().settings).toMatchObject({ barOpacity: 45, targetLang: "de" });
    finish[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.saves).toEqual([{ barOpacity: 50 }, { barOpacity: 45, targetLang: "de" }]);
    expect(slow.getSnapshot().settings).toMatchObject({ barOpacity: 45, targetLang: "de" });
    expect(flushed).toBe(false);
    finish[1]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(true);
    expect(native.stored).toMatchObject({ barOpacity: 45, targetLang: "de", captionMode: "left" });
    expect(slow.getSnapshot().settings).toMatchObject({ barOpacity: 45, targetLang: "de", captionMode: "left" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(native.saves).toHaveLength(2);
  });

  it.each([
    ["broadcast before the answer", true],
    ["answer alone", false],
  ])(
    "steps counted from the shown value, each after a quiet period, are all stored when saves are slow (%s)",
    async (_n, broadcasts) => {
      // The native side stores one save at a time, a second each, and tells
      // the record (broadcast, then answer) as each is stored. With a step
      // every 600 ms an earlier save's record comes while a later step's save
      // is on its way and no edit waits: the value shown must stay the step's.
      let busyUntil = 0;
      const slow = new SettingsStore({
        ...native.port(),
        saveSettingsPatch: (p) => {
          native.saves.push(p);
          busyUntil = Math.max(busyUntil, Date.now()) + 1000;
          return new Promise((r) =>
            setTimeout(() => {
              const record = { ...native.stored, ...p } as Settings;
              if (broadcasts) native.broadcast(record);
              else native.stored = record;
              r(structuredClone(record));
            }, busyUntil - Date.now()),
          );
        },
      });
      slow.start();
      await vi.advanceTimersByTimeAsync(0);
      const shown: number[] = [];
      for (let step = 0; step < 6; step++) {
        slow.update((s) => ({ ...s, barOpacity: s.barOpacity - 5 }));
        shown.push(slow.getSnapshot().settings.barOpacity);
        await vi.advanceTimersByTimeAsync(600);
        expect(slow.getSnapshot().settings.barOpacity).toBe(shown.at(-1));
      }
      expect(shown).toEqual([65, 60, 55, 50, 45, 40]);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(native.stored.barOpacity).toBe(40);
      expect(slow.getSnapshot().settings.barOpacity).toBe(40);
    },
  );

  it("a first read or a save that answers after a broadcast leaves the broadcast's newer record", async () => {
    let answerRead!: (s: Settings) => void;
    let answerSave!: (s: Settings) => void;
    const store = new SettingsStore({
      ...native.port(),
      getSettings: () => new Promise((r) => (answerRead = r)),
      saveSettingsPatch: (p) => {
        native.saves.push(p);
        return new Promise((r) => (answerSave = r));
      },
    });
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    const older = structuredClone(native.stored);
    native.broadcast({ ...older, targetLang: "fr" });
    answerRead(older);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot()).toMatchObject({ loaded: true, settings: { targetLang: "fr" } });
    expect(native.checks.map((c) => c.targetLang)).toEqual(["fr"]);
    store.update({ barOpacity: 50 });
    await vi.advanceTimersByTimeAsync(300);
    // Another window stores a change after this save, and its broadcast comes before the save's answer.
    native.broadcast({ ...native.stored, barOpacity: 50, targetLang: "de" });
    answerSave({ ...older, targetLang: "fr", barOpacity: 50 });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot().settings).toMatchObject({ barOpacity: 50, targetLang: "de" });
    expect(store.getSnapshot().savedAt).toBeGreaterThan(0);
  });

  it("saveNow sends the waiting patch at once and cancels the timer", async () => {
    const store = await started();
    store.update({ autostart: true });
    await store.saveNow();
    expect(native.saves).toEqual([{ autostart: true }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(native.saves).toHaveLength(1);
  });

  it("a failed save logs it, shows the stored value again and says so; the next good save clears it", async () => {
    const store = await started();
    native.failSave = "patch must be an object";
    store.update({ barOpacity: 40 });
    expect(store.getSnapshot().settings.barOpacity).toBe(40);
    await vi.advanceTimersByTimeAsync(300);
    expect(native.errors).toEqual([["save_settings_patch", "patch must be an object"]]);
    expect(store.getSnapshot().settings.barOpacity).toBe(70);
    expect(store.getSnapshot().saveError).toBe("patch must be an object");
    expect(native.saves).toHaveLength(1);
    native.failSave = null;
    store.update({ barOpacity: 45 });
    await vi.advanceTimersByTimeAsync(300);
    expect(store.getSnapshot()).toMatchObject({ saveError: "" });
    expect(store.getSnapshot().settings.barOpacity).toBe(45);
  });

  it("a save the busy settings file held up keeps the change shown and sends it again until it is stored", async () => {
    const store = await started();
    native.failSave =
      "settings.json is in use by another process: its lock settings.json.lock was not released within 3 s";
    store.update({ barOpacity: 40 });
    await vi.advanceTimersByTimeAsync(300);
    expect(store.getSnapshot()).toMatchObject({ saveError: native.failSave, saveKept: true });
    expect(store.getSnapshot().settings.barOpacity).toBe(40);
    // An edit meanwhile goes with it; the file still busy, both stay.
    store.update({ targetLang: "de" });
    await vi.advanceTimersByTimeAsync(300);
    expect(native.saves.at(-1)).toEqual({ barOpacity: 40, targetLang: "de" });
    expect(store.getSnapshot().settings).toMatchObject({ barOpacity: 40, targetLang: "de" });
    // The file free again: the next try stores both, with no edit needed.
    native.failSave = null;
    await vi.advanceTimersByTimeAsync(BUSY_RETRY_MS);
    expect(native.stored).toMatchObject({ barOpacity: 40, targetLang: "de" });
    expect(store.getSnapshot()).toMatchObject({ saveError: "", saveKept: false });
    const sent = native.saves.length;
    await vi.advanceTimersByTimeAsync(BUSY_RETRY_MS * 2);
    expect(native.saves).toHaveLength(sent);
  });

  it("edits made while a failing save is in flight stay shown and are saved on their own", async () => {
    let fail!: (e: string) => void;
    const port = native.port();
    const store = new SettingsStore({
      ...port,
      saveSettingsPatch: (p) => {
        native.saves.push(p);
        return native.saves.length === 1 ? new Promise((_r, j) => (fail = j)) : port.saveSettingsPatch(p);
      },
    });
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    store.update({ barOpacity: 40 });
    await vi.advanceTimersByTimeAsync(300);
    store.update({ targetLang: "es" });
    fail("boom");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot().settings).toMatchObject({ barOpacity: 70, targetLang: "es" });
    await vi.advanceTimersByTimeAsync(300);
    expect(native.saves.at(-1)).toEqual({ targetLang: "es" });
  });

  it("device warnings follow the latest check; a failed check keeps the last list", async () => {
    const store = await started();
    store.update({ micDevice: "bad" });
    await vi.advanceTimersByTimeAsync(300);
    expect(store.getSnapshot().warnings).toEqual(["warn.mic\u001Fbusy"]);
    const port = native.port();
    const failing = new SettingsStore({ ...port, checkDevices: () => Promise.reject("unknown command") });
    failing.start();
    await vi.advanceTimersByTimeAsync(0);
    failing.recheck();
    await vi.advanceTimersByTimeAsync(0);
    expect(failing.getSnapshot().warnings).toEqual([]);
  });

  it("outside the application: loaded at once, preview values, nothing called", async () => {
    const port = native.port(
      false,
      "?ui=fr&opacity=0&aibadge=0&tourstate=later&captions=rooms&voicemode=original&mine=de",
    );
    const store = new SettingsStore(port);
    store.start();
    store.update({ barOpacity: 50 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.getSnapshot()).toMatchObject({ loaded: true });
    expect(store.getSnapshot().settings).toMatchObject({
      uiLocale: "fr",
      barOpacity: 50,
      aiBadge: false,
      tourState: "",
      captionMode: "below",
      voiceMode: "original",
      myLang: "de",
    });
    expect(native.saves).toEqual([]);
    expect(native.checks).toEqual([]);
    expect(native.handlers).toEqual([]);
  });

  it("the hook re-renders with the store and shares one value between components", async () => {
    const store = await started();
    const seen: number[] = [];
    function Probe() {
      const s = useSettings(store);
      seen.push(s.settings.barOpacity as number);
      return null;
    }
    render(
      <>
        <Probe />
        <Probe />
      </>,
    );
    await act(async () => store.update({ barOpacity: 33 }));
    await settle();
    expect(seen.slice(-2)).toEqual([33, 33]);
  });
});

describe("preview parameters", () => {
  it.each<[string, Partial<Settings>]>([
    [
      "",
      {
        uiLocale: "",
        myLang: "",
        aiBadge: true,
        voiceMode: "translated",
        barOpacity: 85,
        captionMode: "island",
        tourState: "",
      },
    ],
    ["?opacity=0", { barOpacity: 85 }],
    ["?opacity=abc", { barOpacity: 85 }],
    ["?opacity=55", { barOpacity: 55 }],
    ["?aibadge=0", { aiBadge: false }],
    ["?aibadge=false", { aiBadge: true }],
    ["?tourstate=pending", { tourState: "pending" }],
    ["?tourstate=Done", { tourState: "" }],
    ["?voicemode=ORIGINAL", { voiceMode: "translated" }],
    ["?captions=free", { captionMode: "free" }],
  ])("%s", (search, want) => {
    expect(previewSettings(search)).toMatchObject(want);
  });
});

describe("view defaults", () => {
  it("hold the 48 keys in order, without the keys that only the stored record has", () => {
    const keys = Object.keys(ViewDefaults);
    expect(keys).toHaveLength(48);
    expect(keys.slice(0, 4)).toEqual(["serverUrl", "token", "sessionId", "myLang"]);
    expect(keys.at(-1)).toBe("account");
    for (const k of ["captionFree", "hearOriginal", "originalBed", "originalBedLevel", "otherLangs"])
      expect(keys).not.toContain(k);
    expect(String(ViewDefaults.serverUrl)).toMatch(/^wss:\/\/<pod>-8010\./);
    expect(ViewDefaults).toMatchObject({
      cableDevice: "CABLE Input",
      gateMs: 300,
      pttKeys: ["Ctrl", "Alt"],
      pttReleaseMs: 800,
      barOpacity: 85,
      barAutoCollapseS: 5,
      meetingReminderMin: 5,
      barScale: 1,
      barAnchor: "top-center",
      barCompact: "caption",
      barAccent: "green",
      captionMode: "island",
      targetLang: "en",
      roomVisibility: "private",
      cameraDelay: { enabled: true, auto: true, manualMs: 1500 },
      account: { name: "", email: "" },
      monitor: { enabled: false, volume: 0.6, ear: "both" },
    });
  });
});

describe("caption modes", () => {
  it.each<[unknown, string]>([
    ["rooms", "below"],
    ["left", "left"],
    ["free", "free"],
    ["", "island"],
    [undefined, "island"],
    ["sideways", "island"],
  ])("normalizeCaptionMode(%j) = %s", (v, want) => expect(normalizeCaptionMode(v)).toBe(want));
  it.each<[unknown, string]>([
    ["island", "left"],
    ["left", "below"],
    ["below", "free"],
    ["free", "island"],
    ["rooms", "island"],
  ])("nextCaptionMode(%j) = %s", (v, want) => expect(nextCaptionMode(v)).toBe(want));
  it.each<[unknown, number]>([
    ["left", 14],
    ["free", 14],
    ["below", 2],
    ["island", 3],
    ["x", 3],
  ])("captionPairLimit(%j) = %i", (v, want) => expect(captionPairLimit(v)).toBe(want));
});

describe("answers that are not a settings record", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a read, save or broadcast without a record never blanks the page", async () => {
    const native = new FakeNative();
    const port = native.port();
    let h: ((s: Settings) => void) | null = null;
    const store = new SettingsStore({
      ...port,
      getSettings: async () => null as unknown as Settings,
      saveSettingsPatch: async () => null as unknown as Settings,
      onSettings: async (fn) => {
        h = fn;
        return () => {};
      },
    });
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot()).toMatchObject({ loaded: true, settings: ViewDefaults });
    h!(null as unknown as Settings);
    store.update({ barOpacity: 50 });
    await vi.advanceTimersByTimeAsync(300);
    expect(store.getSnapshot().settings).toMatchObject({ ...ViewDefaults, barOpacity: 50 });
  });
});
