// Self-update as the views see it: ask the native updater for a newer version,
// install it, follow its progress. One UpdaterCore per view; every view hears
// the same progress events.
import { uiText } from "../../platform/i18n/locale";
import { createStore } from "../../platform/store";
import type { UpdateInfo } from "../../platform/types";
import type { UpdateProgress } from "../../platform/events";

export const FIRST_CHECK_MS = 8000;
export const CHECK_EVERY_MS = 21_600_000;
/**
 * After a failed automatic install the next automatic try waits this long, so
 * that a failing download is not repeated in a loop (a user's own press of
 * "Update now" is never held back).
 */
export const AUTO_RETRY_MS = 600_000;

export type UpdaterState = {
  available: UpdateInfo | null;
  checking: boolean;
  upToDate: boolean;
  installing: boolean;
  progress: UpdateProgress | null;
  error: string | null;
  auto: boolean;
};

export const IDLE_UPDATER: Readonly<UpdaterState> = Object.freeze({
  available: null,
  checking: false,
  upToDate: false,
  installing: false,
  progress: null,
  error: null,
  auto: false,
});

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** The download's share in percent, or null when it cannot be told. */
export function updatePercent(p: UpdateProgress | null | undefined): number | null {
  if (!p || p.stage !== "download") return null;
  const total = Number(p.total) || 0;
  if (!(total > 0)) return null;
  const pct = Math.round(((Number(p.downloaded) || 0) / total) * 100);
  return Math.min(100, Math.max(0, pct));
}

export function updateProgressText(s: Pick<UpdaterState, "installing" | "progress">): string | null {
  if (!s.installing) return null;
  const stage = s.progress?.stage;
  if (stage === "restart") return uiText("update.restarting");
  if (stage === "install") return uiText("update.installing");
  return uiText("update.downloading", { pct: updatePercent(s.progress) ?? 0 });
}

/** The progress bar's value (0 to 1) while installing. */
export function updateBarValue(p: UpdateProgress | null | undefined): number {
  const pct = updatePercent(p);
  if (pct !== null) return pct / 100;
  return !p || p.stage === "download" ? 0.08 : 1;
}

const refusedWhileOn = (error: string) => error.includes("translation_on");

/** The update card's error line. */
export function cardErrorText(error: string | null): string | null {
  if (error === null) return null;
  return refusedWhileOn(error) ? uiText("update.whileOn") : uiText("update.failed", { error });
}

/** The About section's detail line, first that applies. */
export function aboutDetail(s: UpdaterState): string | null {
  const progress = updateProgressText(s);
  if (progress !== null) return progress;
  if (s.error !== null) return refusedWhileOn(s.error) ? uiText("update.whileOn") : uiText("update.checkError");
  if (s.available) return uiText("update.available", { version: s.available.version });
  if (s.upToDate) return uiText("update.upToDate");
  return null;
}

export interface UpdaterPort {
  inShell: boolean;
  check(): Promise<UpdateInfo | null>;
  install(): Promise<unknown>;
  appInfo(): Promise<{ updateAuto?: boolean }>;
  onProgress(h: (p: UpdateProgress) => void): Promise<() => void>;
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(t: unknown): void;
}

export class UpdaterCore {
  private readonly store = createStore<UpdaterState>({ ...IDLE_UPDATER });
  private unlisten: (() => void) | null = null;
  private timers: unknown[] = [];
  private autoTimer: unknown = null;
  private alive = false;
  private translating = false;
  /** No automatic install before this time (set after one failed). */
  private autoNotBefore = 0;
  private autoRunning = false;

  constructor(private readonly port: UpdaterPort) {}

  get state(): UpdaterState {
    return this.store.getSnapshot();
  }

  getSnapshot = this.store.getSnapshot;
  subscribe = this.store.subscribe;

  private get s(): UpdaterState {
    return this.store.getSnapshot();
  }

  private set(change: Partial<UpdaterState>): void {
    if (!this.alive) return;
    this.store.set((s) => ({ ...s, ...change }));
    this.maybeAutoInstall();
  }

  start(periodic: boolean): void {
    this.alive = true;
    if (!this.port.inShell) return;
    this.port
      .onProgress((p) => this.set({ progress: p }))
      .then(
        (u) => (this.alive ? (this.unlisten = u) : u()),
        () => {},
      );
    this.port.appInfo().then(
      (info) => this.set({ auto: info?.updateAuto === true }),
      () => {},
    );
    if (periodic) {
      const every = () => {
        void this.check();
        this.timers.push(this.port.setTimer(every, CHECK_EVERY_MS));
      };
      this.timers.push(this.port.setTimer(every, FIRST_CHECK_MS));
    }
  }

  stop(): void {
    this.alive = false;
    this.unlisten?.();
    this.unlisten = null;
    for (const t of this.timers.splice(0)) this.port.clearTimer(t);
    if (this.autoTimer !== null) this.port.clearTimer(this.autoTimer);
    this.autoTimer = null;
  }

  setTranslating(on: boolean): void {
    this.translating = on;
    this.maybeAutoInstall();
  }

  check = async (): Promise<UpdateInfo | null> => {
    if (!this.port.inShell || this.s.checking) return null;
    this.set({ checking: true, error: null, upToDate: false });
    try {
      const found = (await this.port.check()) ?? null;
      this.set({ available: found, upToDate: found === null, checking: false });
      return found;
    } catch (e) {
      this.set({ error: errorText(e), checking: false });
      return null;
    }
  };

  install = async (): Promise<void> => {
    await this.runInstall();
  };

  private async runInstall(): Promise<boolean> {
    if (!this.port.inShell) return false;
    this.set({ error: null, installing: true });
    try {
      await this.port.install();
      // The application restarts: the flag stays set for the rest of the page's life.
      return true;
    } catch (e) {
      // Whoever pressed, the automatic install waits before trying again.
      this.autoNotBefore = this.port.now() + AUTO_RETRY_MS;
      this.set({ error: errorText(e), installing: false, progress: null });
      return false;
    }
  }

  private maybeAutoInstall(): void {
    const s = this.s;
    if (!this.alive || this.autoRunning || !s.auto || !s.available || this.translating || s.installing) return;
    const wait = this.autoNotBefore - this.port.now();
    if (wait > 0) {
      if (this.autoTimer === null) {
        this.autoTimer = this.port.setTimer(() => {
          this.autoTimer = null;
          this.maybeAutoInstall();
        }, wait);
      }
      return;
    }
    this.autoRunning = true;
    void this.runInstall().then((ok) => {
      this.autoRunning = false;
      if (!ok) this.maybeAutoInstall();
    });
  }
}
