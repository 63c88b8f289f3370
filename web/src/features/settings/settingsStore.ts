// The page's copy of the user's settings. The native side owns the stored
// record; this store reads it, sends only the keys that changed (one save per
// quiet period of 300 ms, one at a time) and follows what other windows store
// through the "vt://settings" broadcast, keeping this window's edits that are
// not stored yet (unsent, or sent and unanswered) on top.

import { NativeBridge, inShell } from "../../platform/bridge";
import { NativeEvents, type Unlisten } from "../../platform/events";
import { createStore, type Store } from "../../platform/store";
import type { Settings, SettingsPatch } from "../../platform/types";
import { normalizeSettings, previewSettings, viewDefaults } from "./viewDefaults";

export const SAVE_DELAY_MS = 300;
/** How soon a change the native side could not store yet (its file was busy) is sent again. */
export const BUSY_RETRY_MS = 5000;

/**
 * The native side's answer when another process holds the settings file's
 * lock: nothing was refused, the change only could not be stored yet.
 */
export function isBusySave(error: unknown): boolean {
  return String(error).includes("is in use by another process");
}

export interface SettingsPort {
  inShell: boolean;
  getSettings(): Promise<unknown>;
  saveSettingsPatch(patch: SettingsPatch): Promise<unknown>;
  checkDevices(settings: Settings): Promise<string[]>;
  onSettings(handler: (s: unknown) => void): Promise<Unlisten>;
  /** The first value outside the application. */
  preview(): Settings;
  now(): number;
  logError(...args: unknown[]): void;
}

export interface SettingsSnapshot {
  settings: Settings;
  loaded: boolean;
  savedAt: number;
  /** Device warnings of the last check: "warn." key, U+001F, detail. */
  warnings: string[];
  /**
   * The error text of the last save that failed, "" once a save succeeds.
   * The value shown went back to what is stored (the view says so), unless
   * `saveKept`.
   */
  saveError: string;
  /**
   * The failed save's change is still shown and is sent again (the file was
   * busy): nothing was refused, it is only not stored yet.
   */
  saveKept: boolean;
}

export type SettingsChange = Partial<Settings> | ((current: Settings) => Settings);

const json = (v: unknown) => JSON.stringify(v);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function overlay(base: Settings, patch: SettingsPatch | null): Settings {
  return patch ? { ...base, ...patch } : base;
}

export class SettingsStore {
  private readonly store: Store<SettingsSnapshot>;
  private pending: SettingsPatch | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The last record known to be stored: what a failed save goes back to. */
  private stored: Settings;
  private started = false;
  private checkSeq = 0;
  /**
   * The patch of the save under way, shown over every record that comes
   * before its answer: a broadcast or answer of an earlier save holds the
   * value this edit replaced, and a wheel step or a click counted from that
   * value would be lost.
   */
  private sending: SettingsPatch | null = null;
  /**
   * The save under way. The next one waits for its answer: the native side
   * stores concurrent saves in whichever order they take the file, so an
   * older edit could be stored over a newer one.
   */
  private flight: Promise<void> | null = null;
  private unlisten: Unlisten | null = null;
  /**
   * Records the broadcasts brought, counted. Every change the native side
   * stores is broadcast, so an answer (the first read, a save's record) that
   * was on its way while a broadcast came may be older than what is shown:
   * its record is not taken, and the broadcasts bring the newest.
   */
  private broadcasts = 0;

  constructor(private readonly port: SettingsPort) {
    const first = port.inShell ? viewDefaults() : port.preview();
    this.stored = first;
    // The first reader starts following the stored record, for the life of the page.
    this.store = createStore<SettingsSnapshot>(
      { settings: first, loaded: !port.inShell, savedAt: 0, warnings: [], saveError: "", saveKept: false },
      { start: () => this.start() },
    );
  }

  getSnapshot = (): SettingsSnapshot => this.store.getSnapshot();

  /** Broadcasts taken so far: an answer sent before the latest of them may hold an older record. */
  broadcastsTaken = (): number => this.broadcasts;

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  private get snap(): SettingsSnapshot {
    return this.store.getSnapshot();
  }

  private set(change: Partial<SettingsSnapshot>): void {
    this.store.set((s) => ({ ...s, ...change }));
  }

  /** What the page shows over a stored record: the save under way, then the edits not sent yet. */
  private shown(stored: Settings): Settings {
    return overlay(overlay(stored, this.sending), this.pending);
  }

  /** Reads the stored record and follows the broadcasts; once per page. */
  start(): void {
    if (this.started || !this.port.inShell) return;
    this.started = true;
    const seen = this.broadcasts;
    this.port.getSettings().then(
      (s) => {
        if (!isRecord(s)) return this.set({ loaded: true });
        if (this.broadcasts !== seen) {
          // A broadcast brought a newer record meanwhile: that one stays.
          this.set({ loaded: true });
          return this.check(this.stored);
        }
        const stored = normalizeSettings(s);
        this.stored = stored;
        this.set({ settings: this.shown(stored), loaded: true });
        this.check(stored);
      },
      () => this.set({ loaded: true }),
    );
    this.port
      .onSettings((s) => {
        if (!isRecord(s)) return;
        const stored = normalizeSettings(s);
        this.broadcasts += 1;
        this.stored = stored;
        this.set({ settings: this.shown(stored) });
      })
      .then(
        (u) => (this.unlisten = u),
        () => {},
      );
  }

  /** Ends the subscription (the page's view went away). */
  stop(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  update = (change: SettingsChange): void => {
    const old = this.snap.settings;
    const next = typeof change === "function" ? change(old) : { ...old, ...change };
    const patch: Record<string, unknown> = {};
    for (const k of Object.keys(next)) {
      if (json(next[k]) !== json(old[k])) patch[k] = next[k];
    }
    if (Object.keys(patch).length === 0) return;
    this.pending = { ...this.pending, ...patch };
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(this.saveLater, SAVE_DELAY_MS);
    this.set({ settings: next });
  };

  saveNow = (): Promise<void> => this.save();

  recheck = (): void => {
    this.check(this.snap.settings);
  };

  private check(s: Settings): void {
    if (!this.port.inShell) return;
    const seq = ++this.checkSeq;
    this.port.checkDevices(s).then(
      (list) => {
        // A slower answer to an older check must not replace a newer one.
        if (seq === this.checkSeq && Array.isArray(list))
          this.set({ warnings: list.filter((w) => typeof w === "string") });
      },
      () => {},
    );
  }

  private readonly saveLater = (): void => {
    this.timer = null;
    void this.save();
  };

  /** Sends the edits not sent yet, once the save under way has answered; settles when they have been answered. */
  private save(): Promise<void> {
    if (this.flight) return this.flight.then(() => this.save());
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const patch = this.pending;
    this.pending = null;
    if (!patch || Object.keys(patch).length === 0 || !this.port.inShell) return Promise.resolve();
    this.sending = patch;
    const flight = this.send(patch).finally(() => {
      this.flight = null;
    });
    this.flight = flight;
    return flight;
  }

  private async send(sent: SettingsPatch): Promise<void> {
    const seen = this.broadcasts;
    try {
      const answer = await this.port.saveSettingsPatch(sent);
      this.sending = null;
      // The stored record comes back; should anything else come, the patch was
      // accepted and the record is what was stored before with the patch on it.
      // A broadcast that came meanwhile (this save's own among them) holds
      // what was stored then, and a later one is on its way.
      const s =
        this.broadcasts !== seen
          ? this.stored
          : isRecord(answer)
            ? normalizeSettings(answer)
            : overlay(this.stored, sent);
      this.stored = s;
      this.set({ settings: this.shown(s), savedAt: this.port.now(), saveError: "", saveKept: false });
      this.check(s);
    } catch (e) {
      this.sending = null;
      this.port.logError("save_settings_patch", e);
      if (isBusySave(e)) {
        // Another process holds the file: the change stays shown and goes
        // again, under the edits made while this save was under way, with the
        // next save or shortly.
        this.pending = Object.assign({}, sent, this.pending as SettingsPatch | null);
        if (this.timer === null) this.timer = setTimeout(this.saveLater, BUSY_RETRY_MS);
        this.set({ settings: this.shown(this.stored), saveError: String(e), saveKept: true });
        return;
      }
      // Nothing of this patch was stored: show the stored record again (with
      // edits made since, which get their own save) rather than a value that
      // would silently vanish at the next broadcast or restart.
      this.set({ settings: this.shown(this.stored), saveError: String(e), saveKept: false });
    }
  }
}

export const shellSettingsPort: SettingsPort = {
  inShell,
  getSettings: () => NativeBridge.getSettings(),
  saveSettingsPatch: (patch) => NativeBridge.saveSettingsPatch(patch),
  checkDevices: (s) => NativeBridge.checkDevices(s),
  onSettings: (h) => NativeEvents.onSettings(h),
  preview: () => previewSettings(typeof location === "undefined" ? "" : location.search),
  now: () => Date.now(),
  logError: (...args) => console.error(...args),
};

let pageStore: SettingsStore | null = null;

/** The one settings store of this page. */
export function settingsStore(): SettingsStore {
  pageStore ??= new SettingsStore(shellSettingsPort);
  return pageStore;
}
