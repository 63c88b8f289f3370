// The updater's states: checks, installs, progress, and the automatic install
// that waits for translation to stop and backs off after a failure.
import { describe, expect, it } from "vitest";
import {
  AUTO_RETRY_MS,
  CHECK_EVERY_MS,
  FIRST_CHECK_MS,
  UpdaterCore,
  type UpdaterPort,
} from "../../../../src/features/updates/updater";
import type { UpdateProgress } from "../../../../src/platform/events";
import type { UpdateInfo } from "../../../../src/platform/types";

type Deferred<T> = { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void };
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, no) => ((resolve = ok), (reject = no)));
  return { promise, resolve, reject };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

class FakePort implements UpdaterPort {
  inShell = true;
  clock = 0;
  checks: Deferred<UpdateInfo | null>[] = [];
  installs: Deferred<unknown>[] = [];
  auto = false;
  progress: ((p: UpdateProgress) => void) | null = null;
  timers: { at: number; fn: () => void; id: number }[] = [];
  private next = 1;
  check() {
    const d = deferred<UpdateInfo | null>();
    this.checks.push(d);
    return d.promise;
  }
  install() {
    const d = deferred<unknown>();
    this.installs.push(d);
    return d.promise;
  }
  appInfo() {
    return Promise.resolve({ updateAuto: this.auto });
  }
  onProgress(h: (p: UpdateProgress) => void) {
    this.progress = h;
    return Promise.resolve(() => (this.progress = null));
  }
  now() {
    return this.clock;
  }
  setTimer(fn: () => void, ms: number) {
    const id = this.next++;
    this.timers.push({ at: this.clock + ms, fn, id });
    return id;
  }
  clearTimer(t: unknown) {
    this.timers = this.timers.filter((x) => x.id !== t);
  }
  advance(ms: number) {
    this.clock += ms;
    for (;;) {
      const due = this.timers.filter((t) => t.at <= this.clock).sort((a, b) => a.at - b.at)[0];
      if (!due) return;
      this.timers = this.timers.filter((t) => t !== due);
      due.fn();
    }
  }
}

const V = { version: "0.4.0", currentVersion: "0.3.31", notes: "", date: "" };

describe("updater", () => {
  it("runs one check at a time and keeps what it knew when a check fails", async () => {
    const port = new FakePort();
    const u = new UpdaterCore(port);
    u.start(false);
    const first = u.check();
    expect(await u.check()).toBeNull(); // a second press while checking starts nothing
    expect(port.checks).toHaveLength(1);
    expect(u.state.checking).toBe(true);
    port.checks[0]!.resolve(null);
    expect(await first).toBeNull();
    expect(u.state).toMatchObject({ checking: false, upToDate: true, available: null, error: null });

    const second = u.check();
    port.checks[1]!.resolve(V);
    expect(await second).toEqual(V);
    expect(u.state).toMatchObject({ upToDate: false, available: V });

    const third = u.check();
    port.checks[2]!.reject("network down");
    expect(await third).toBeNull();
    expect(u.state).toMatchObject({ checking: false, upToDate: false, available: V, error: "network down" });
  });

  it("follows progress and clears it when an install fails", async () => {
    const port = new FakePort();
    const u = new UpdaterCore(port);
    u.start(false);
    await settle();
    const run = u.install();
    expect(u.state.installing).toBe(true);
    port.progress!({ stage: "download", downloaded: 10, total: 20 });
    expect(u.state.progress).toEqual({ stage: "download", downloaded: 10, total: 20 });
    port.installs[0]!.reject("translation_on");
    await run;
    expect(u.state).toMatchObject({ installing: false, progress: null, error: "translation_on" });
  });

  it("checks 8 s after mount and then every 6 hours when periodic", async () => {
    const port = new FakePort();
    new UpdaterCore(port).start(true);
    port.advance(FIRST_CHECK_MS - 1);
    expect(port.checks).toHaveLength(0);
    port.advance(1);
    expect(port.checks).toHaveLength(1);
    port.checks[0]!.resolve(null);
    await settle();
    port.advance(CHECK_EVERY_MS - 1);
    expect(port.checks).toHaveLength(1);
    port.advance(1);
    expect(port.checks).toHaveLength(2);
  });

  it("installs by itself once translation stops, and waits before trying again after a failure", async () => {
    const port = new FakePort();
    port.auto = true;
    const u = new UpdaterCore(port);
    u.setTranslating(true);
    u.start(false);
    await settle();
    expect(u.state.auto).toBe(true);
    const found = u.check();
    port.checks[0]!.resolve(V);
    await found;
    expect(port.installs).toHaveLength(0); // not while translating

    u.setTranslating(false);
    expect(port.installs).toHaveLength(1);
    u.setTranslating(false);
    expect(port.installs).toHaveLength(1); // one at a time

    port.installs[0]!.reject("download failed");
    await settle();
    expect(u.state).toMatchObject({ installing: false, error: "download failed" });
    expect(port.installs).toHaveLength(1); // no immediate loop
    port.advance(AUTO_RETRY_MS - 1);
    expect(port.installs).toHaveLength(1);
    port.advance(1);
    expect(port.installs).toHaveLength(2);
  });

  it("holds the automatic install back after a failed press of Update now too", async () => {
    const port = new FakePort();
    const u = new UpdaterCore(port);
    u.start(false);
    const found = u.check();
    port.checks[0]!.resolve(V);
    await found;
    const run = u.install();
    port.installs[0]!.reject("HTTP 500");
    await run;
    port.auto = true;
    u.stop();
    u.start(false); // app_info answers auto now
    await settle();
    expect(port.installs).toHaveLength(1);
    port.advance(AUTO_RETRY_MS);
    expect(port.installs).toHaveLength(2);
  });

  it("does nothing outside the application", async () => {
    const port = new FakePort();
    port.inShell = false;
    const u = new UpdaterCore(port);
    u.start(true);
    expect(await u.check()).toBeNull();
    await u.install();
    port.advance(FIRST_CHECK_MS);
    expect(port.checks).toHaveLength(0);
    expect(port.installs).toHaveLength(0);
    expect(port.progress).toBeNull();
  });
});
