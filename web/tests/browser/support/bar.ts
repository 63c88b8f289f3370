// What the bar's browser tests against the hosted back end share: the web
// application's quiet answers, the test clock's start, and the stub bridge's
// calls, answers and events as a test reads and drives them.
import { afterAll, afterEach, beforeAll } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "./harness";
import { WebApp } from "./hosted";
import { sampleCameraStatus } from "../../../src/features/camera/rules/camera";

/**
 * A file's Chromium harness and loopback web application answering `routes`:
 * started before its tests, stopped after them, the request log emptied after each.
 */
export function harnessWithWebApp(routes: ConstructorParameters<typeof WebApp>[0]) {
  const h = new Harness();
  const web = new WebApp(routes);
  beforeAll(async () => {
    await h.start();
    await web.start();
  });
  afterAll(async () => {
    await web.stop();
    await h.stop();
  });
  afterEach(() => web.reset());
  return { h, web };
}

/** The virtual camera's status as the native side reports a running camera (not yet in use by a call), with `change` laid over it. */
export function cameraStatus(change: Record<string, unknown> = {}) {
  return { ...sampleCameraStatus("live", "linux"), inUse: false, ...change };
}

/** What the bar asks of the web application by itself answers "nothing there" unless a test says otherwise. */
export const QUIET_BAR_ROUTES: ConstructorParameters<typeof WebApp>[0] = {
  "GET /api/rooms/upcoming": { status: 200, body: { meetings: [] } },
  "GET /api/desktop/browser-room": { status: 200, body: { in_room: false } },
  "POST /api/desktop/presence": { status: 204 },
  "GET /api/legal/status": { status: 200, body: { pending: [] } },
  "GET /api/translate/voices/last": { status: 200, body: { choice: null } },
  // The bar asks how "Only my voice" stands for the system microphone.
  "GET /api/translate/speaker-profile": {
    status: 200,
    body: { speaker_filter: { shown: true, on: false, enrolled: false, mode: "off" } },
  },
  "GET /api/me/entitlements": { status: 200, body: {} },
  "GET /api/phone/access": { status: 200, body: { ui: "allowed", allowed: true, service_ok: true } },
};

/** The page's held clock starts here. */
export const T = Date.parse("2026-03-02T10:00:00Z");
export const MIN = 60_000;

export type Stub = {
  calls: { cmd?: string; args?: Record<string, unknown> }[];
  answers: Record<string, unknown>;
  fire: (e: string, p: unknown) => void;
};

/** The arguments of every call of `cmd` so far. */
export const commands = (page: Page, cmd: string) =>
  page.evaluate(
    (c) => (window as unknown as { __stub: Stub }).__stub.calls.filter((x) => x.cmd === c).map((x) => x.args ?? null),
    cmd,
  );

/** The engine's status as the native side reports it: the event and every later poll agree. */
export const engineState = (page: Page, state: Record<string, unknown>) =>
  page.evaluate((s) => {
    const stub = (window as unknown as { __stub: Stub }).__stub;
    stub.answers.get_state = s;
    stub.fire("vt://state", s);
  }, state);

export const fire = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __stub: Stub }).__stub.fire(e as string, p), [
    event,
    payload,
  ] as const);
