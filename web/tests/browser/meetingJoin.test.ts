// Joining a meeting from the agenda window and the bar's meeting-soon card,
// signed in to the hosted back end with the web application played by a
// loopback HTTP server: the one hand-off (a session renewed or not, the
// sign-in window), what a failing meeting window says, and what a build
// without a web address tells the user where the web application would open.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { holdClockBeforeLoad, pollWhileClockRuns } from "./support/clock";
import { harnessWithWebApp } from "./support/bar";
import { HOSTED_URL, hostedStub, routeHostedBackend } from "./support/hosted";

const T = Date.parse("2026-03-02T10:00:00Z");
const ROOM = "abc-defg-hij";
const HANDED = "https://rooms.test/abc-defg-hij?embed=app&t=one-time";
const meeting = {
  id: ROOM,
  title: "Weekly sync",
  starts_at: new Date(T + 60 * 60_000).toISOString(),
  duration_min: 30,
  status: "scheduled",
  visibility: "private",
  url: `https://rooms.test/${ROOM}`,
};
const { h, web } = harnessWithWebApp({
  "GET /api/rooms/upcoming": { status: 200, body: { meetings: [meeting] } },
  "GET /api/rooms/live": { status: 200, body: { rooms: [] } },
  "GET /api/desktop/browser-room": { status: 200, body: { in_room: false } },
  "POST /api/desktop/presence": { status: 204 },
  "GET /api/legal/status": { status: 200, body: { pending: [] } },
  "GET /api/translate/voices/last": { status: 200, body: { choice: null } },
  "GET /api/translate/speaker-profile": { status: 200, body: { speaker_filter: { shown: false } } },
  "GET /api/me/entitlements": { status: 200, body: {} },
  "GET /api/phone/access": { status: 200, body: { ui: "allowed", allowed: true, service_ok: true } },
  "POST /api/logs": { status: 204 },
  "POST /api/desktop/handoff": { status: 200, body: { url: HANDED } },
});

type Stub = {
  calls: { cmd?: string; args?: Record<string, unknown> }[];
  emitted: { event: string; payload: unknown }[];
};
const stubOf = (page: Page) => page.evaluate(() => (window as unknown as { __stub: Stub }).__stub);
const commands = async (page: Page, cmd: string) =>
  (await stubOf(page)).calls.filter((c) => c.cmd === cmd).map((c) => c.args ?? null);
const toasts = async (page: Page) =>
  (await stubOf(page)).emitted.filter((e) => e.event === "vt://toast").map((e) => e.payload);

/** A page of the application signed in to the hosted back end; `renews` says whether a session renewal succeeds. */
async function openPage(path: string, opts: { label: string; webUrl?: string; renews?: boolean; expanded?: boolean }) {
  h.errors.length = 0;
  const { stub, init } = hostedStub(opts.webUrl ?? web.url, T, { label: opts.label });
  const info = stub.answers.app_info as Record<string, unknown>;
  if (opts.expanded) info.devView = "transcript";
  Object.assign(stub.answers, {
    get_settings: { uiLocale: "en-US", myLang: "en", targetLang: "de", onboardingDone: true },
    get_state: { status: "idle" },
    vbcable_status: true,
    list_devices: { inputs: [], outputs: [], defaultInput: "Mic", systemMic: "Mic" },
  });
  const page = await h.open(path, {
    stub,
    init,
    viewport: { width: 1100, height: 800 },
    prepare: async (p) => {
      await holdClockBeforeLoad(p, T + 1000);
      await routeHostedBackend(p, T);
      if (opts.renews === false)
        await p.route(`${HOSTED_URL}/auth/v1/token**`, (r) =>
          r.fulfill({ status: 400, contentType: "application/json", body: '{"error":"invalid_grant"}' }),
        );
    },
  });
  return page;
}

/** Waits for the agenda's week to show the meeting: the page then knows the signed-in user. */
async function agendaShown(page: Page) {
  await pollWhileClockRuns(page, () => page.locator(`[data-block="${ROOM}"]`).count(), { timeout: 20_000 }).toBe(1);
}

async function openAgendaPanel(page: Page) {
  await agendaShown(page);
  await page.locator(`[data-block="${ROOM}"]`).first().click();
  await page.locator("[data-panel-join]").waitFor();
}

describe("the agenda window's join", () => {
  it("opens the meeting window with the hand-off address, renewing an expired session first", async () => {
    let asked = 0;
    web.on("POST", "/api/desktop/handoff", () =>
      ++asked === 1 ? { status: 401, body: { error: "unauthorized" } } : { status: 200, body: { url: HANDED } },
    );
    const page = await openPage("agenda.html", { label: "agenda" });
    await openAgendaPanel(page);
    await page.locator("[data-panel-join]").click();
    await expect.poll(() => commands(page, "open_meeting")).toEqual([{ room: ROOM, url: HANDED }]);
    expect(web.made("POST", "/api/desktop/handoff").map((r) => r.body)).toEqual([
      { next: `/${ROOM}?embed=app`, target: "rooms" },
      { next: `/${ROOM}?embed=app`, target: "rooms" },
    ]);
    expect(await commands(page, "show_login")).toEqual([]);
  });

  it("says the session ended and brings up the sign-in window when it cannot be renewed", async () => {
    web.on("POST", "/api/desktop/handoff", { status: 401, body: { error: "unauthorized" } });
    const page = await openPage("agenda.html", { label: "agenda", renews: false });
    await openAgendaPanel(page);
    await page.locator("[data-panel-join]").click();
    await expect.poll(() => commands(page, "show_login")).toHaveLength(1);
    expect(await toasts(page)).toEqual(["Your session ended. Sign in again to open the meeting."]);
    expect(await commands(page, "open_meeting")).toEqual([]);
  });

  it("says so when the meeting window does not open", async () => {
    const page = await openPage("agenda.html", { label: "agenda" });
    await page.evaluate(() => {
      (window as unknown as { __stub: { answers: Record<string, unknown> } }).__stub.answers.open_meeting = {
        __error: "meeting_window_unavailable",
      };
    });
    await openAgendaPanel(page);
    await page.locator("[data-panel-join]").click();
    await expect.poll(() => toasts(page)).toEqual(["Could not open the meeting. Try again."]);
  });
});

describe("a build without a web address", () => {
  const MISSING = "This build has no web address set up, so this can't open here.";

  it("tells the agenda's user instead of opening nothing", async () => {
    const page = await openPage("agenda.html", { label: "agenda", webUrl: "" });
    // Before the session is read back the user is not known to be signed in, and the button
    // opens the page unsigned; the message is for a signed-in user, whom the live strip shows.
    await pollWhileClockRuns(page, () => page.locator("[data-live-empty]").textContent()).toBe(
      "None of your meetings is happening right now.",
    );
    await page.getByRole("button", { name: "New meeting" }).click();
    // The page's clock is held: its timers (the toast's own among them) run as the poll moves it.
    await pollWhileClockRuns(page, () => toasts(page)).toEqual([MISSING]);
    expect(await commands(page, "open_url")).toEqual([]);
  });

  it("answers the tray's Make a call with the message on the bar", async () => {
    const page = await openPage("index.html", { label: "main", webUrl: "", expanded: true });
    await pollWhileClockRuns(page, () => commands(page, "get_state").then((c) => c.length), {
      timeout: 20_000,
    }).toBeGreaterThan(0);
    await page.evaluate(() =>
      (window as unknown as { __stub: { fire: (e: string, p: unknown) => void } }).__stub.fire("vt://phone-open", null),
    );
    await pollWhileClockRuns(page, () => page.getByText(MISSING).isVisible(), { timeout: 20_000 }).toBe(true);
    expect(h.errors).toEqual([]);
  });
});
