// The bar's quiet work and its meeting strip in Chromium, signed in to the hosted back end with the
// web application played by a loopback HTTP server and the page's clock held
// by the test: agenda reminders, the meeting-room pause, the call offer and
// ducking, presence, the tray's colour, and the remote log's records reaching
// the web application.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { holdClockBeforeLoad, pollWhileClockRuns } from "./support/clock";
import { hostedStub, routeHostedBackend } from "./support/hosted";
import { QUIET_BAR_ROUTES, harnessWithWebApp, T, MIN, commands, engineState, fire, type Stub } from "./support/bar";

const { h, web } = harnessWithWebApp(QUIET_BAR_ROUTES);

const answer = (page: Page, cmd: string, value: unknown) =>
  page.evaluate(([c, v]) => void ((window as unknown as { __stub: Stub }).__stub.answers[c as string] = v), [
    cmd,
    value,
  ] as const);

const room = (id: string, startsAt: number, title: string, durationMin = 30) => ({
  id,
  title,
  starts_at: new Date(startsAt).toISOString(),
  duration_min: durationMin,
  status: "scheduled",
  visibility: "private",
  url: `https://rooms.test/${id}`,
});

/**
 * The bar signed in to the hosted back end, its clock starting at T and held
 * from the moment the first presence reaches the web application (the account
 * is ready then). Answers the page's time at that moment.
 */
// Waits for a view while the page's held clock moves on in small steps: the
// page's own timers need it to move, such as the first reading of the agenda,
// and React's reveal of a view whose code arrived after its Suspense fallback
// showed, which React holds back until 300 ms of page time after the fallback.
// The code and the data come over real loopback I/O, so the wait is bounded in
// real time as the page's other waits are.
async function shows(page: Page, selector: string) {
  await pollWhileClockRuns(page, () => page.locator(selector).isVisible(), { timeout: 20_000 }).toBe(true);
}

async function openBar(opts: { settings?: Record<string, unknown>; expanded?: boolean } = {}) {
  h.errors.length = 0;
  const { stub, init, token } = hostedStub(web.url, T);
  const info = stub.answers.app_info as Record<string, unknown>;
  if (opts.expanded) info.devView = "transcript";
  Object.assign(stub.answers, {
    get_settings: { uiLocale: "en-US", myLang: "pt", targetLang: "en", meetingReminderMin: 5, ...opts.settings },
    get_state: { status: "idle" },
    start_translation: { status: "starting" },
    stop_translation: { status: "idle" },
    vbcable_status: true,
    list_devices: { inputs: [], outputs: [], defaultInput: "Mic", systemMic: "Mic" },
  });
  let backend: Awaited<ReturnType<typeof routeHostedBackend>> | null = null;
  const page = await h.open("index.html", {
    stub,
    init,
    viewport: { width: 900, height: 700 },
    prepare: async (p) => {
      // The clock is held from before the page loads and moves only as the test
      // moves it: a time read from the page stays true until the test acts.
      await holdClockBeforeLoad(p, T + 1000);
      backend = await routeHostedBackend(p, T);
    },
  });
  await pollWhileClockRuns(page, () => web.made("POST", "/api/desktop/presence").length, {
    timeout: 20_000,
  }).toBeGreaterThan(0);
  const start = await page.evaluate(() => Date.now());
  return { page, token, start, refreshes: () => backend!.refreshes() };
}

describe("agenda reminders", () => {
  it("reminds a meeting at the lead time once, one that began a minute ago, and not one that began two minutes ago", async () => {
    // The list is asked for as soon as the account is ready, at about T.
    web.on("GET", "/api/rooms/upcoming", {
      status: 200,
      body: {
        meetings: [
          room("aaa-aaaa-aaa", T - 2 * MIN - 1, "Two minutes ago"),
          room("bbb-bbbb-bbb", T - MIN, "A minute ago"),
          room("ccc-cccc-ccc", T + 7 * MIN, "In seven minutes"),
        ],
      },
    });
    const { page, start } = await openBar();
    await expect.poll(() => commands(page, "notify_os")).toHaveLength(1);
    expect((await commands(page, "notify_os"))[0]).toEqual({
      title: "Your meeting has started",
      body: expect.stringContaining("A minute ago · "),
    });
    const pushed = (await commands(page, "notifications_update")).filter((a) => a?.op === "push");
    expect(pushed.map((a) => (a!.item as { id: string }).id)).toEqual([`meeting:bbb-bbbb-bbb:${T - MIN}`]);

    // The meeting in seven minutes is due when it is five minutes ahead: the first
    // tick at or after that moment (ticks are 15 s apart) gives it, once.
    const due = T + 2 * MIN;
    await page.clock.runFor(due - 1 - start);
    expect(await commands(page, "notify_os")).toHaveLength(1);
    await page.clock.runFor(15_001);
    await expect.poll(() => commands(page, "notify_os")).toHaveLength(2);
    expect((await commands(page, "notify_os"))[1]).toMatchObject({ title: "Your meeting starts in 5 min" });
    await page.clock.runFor(2 * MIN);
    expect(await commands(page, "notify_os")).toHaveLength(2);
    // The card offers to join the earliest meeting that still runs.
    await page.locator("[data-agenda-soon=aaa-aaaa-aaa] [data-agenda-join]").waitFor();
    expect(h.errors).toEqual([]);
  });

  it("gives no reminder that is already in the bell's list, and none with the lead set to 0", async () => {
    web.on("GET", "/api/rooms/upcoming", {
      status: 200,
      body: { meetings: [room("ddd-dddd-ddd", T + 3 * MIN, "Listed")] },
    });
    const listed = { id: `meeting:ddd-dddd-ddd:${T + 3 * MIN}`, kind: "meeting", at: T - MIN, read: false };
    const first = await openBar({ settings: { notifications: [listed] } });
    await shows(first.page, "[data-agenda-soon=ddd-dddd-ddd]");
    await first.page.clock.runFor(30_000);
    expect(await commands(first.page, "notify_os")).toEqual([]);

    const off = await openBar({ settings: { meetingReminderMin: 0 } });
    // The soon card still shows ten minutes ahead.
    await shows(off.page, "[data-agenda-soon=ddd-dddd-ddd]");
    await off.page.clock.runFor(30_000);
    expect(await commands(off.page, "notify_os")).toEqual([]);
  });

  it("offers the soon card no more once the meeting window was opened for it from the room entry", async () => {
    web.on("GET", "/api/rooms/upcoming", {
      status: 200,
      body: { meetings: [room("eee-eeee-eee", T + 3 * MIN, "Planning")] },
    });
    web.on("POST", "/api/desktop/handoff", { status: 200, body: { url: "https://rooms.test/eee-eeee-eee?h=1" } });
    const { page } = await openBar({ expanded: true });
    await shows(page, "[data-agenda-soon=eee-eeee-eee]");
    // The meeting button's entry lists it: its Join opens the meeting window.
    await page.locator("[data-tour=meeting]").click();
    await shows(page, "[data-upcoming=eee-eeee-eee] button");
    await page.locator("[data-upcoming=eee-eeee-eee] button").click();
    await expect
      .poll(() => commands(page, "open_meeting").then((c) => c.map((a) => a?.room)))
      .toEqual(["eee-eeee-eee"]);
    // The entry closed, the meeting window not reported yet: the card stays away.
    await pollWhileClockRuns(page, () => page.locator("[data-sala-entry]").count()).toBe(0);
    await page.clock.runFor(30_000);
    expect(await page.locator("[data-agenda-soon]").count()).toBe(0);
    expect(h.errors).toEqual([]);
  });
});

describe("background duties", () => {
  it("pauses translation while the user is in a meeting room in the browser, and starts it again on leaving", async () => {
    web.on("GET", "/api/desktop/browser-room", { status: 200, body: { in_room: false } });
    const { page } = await openBar();
    await engineState(page, { status: "running" });
    await expect.poll(() => commands(page, "set_tray_tone")).toContainEqual({ tone: "on" });

    web.on("GET", "/api/desktop/browser-room", {
      status: 200,
      body: { in_room: true, room: "abc-defg-hij", title: "Weekly sync" },
    });
    await page.clock.runFor(15_000);
    await expect.poll(() => commands(page, "stop_translation")).toHaveLength(1);
    await engineState(page, { status: "idle" });
    await expect.poll(() => commands(page, "set_tray_room")).toEqual([{ name: "Weekly sync" }]);
    await page.locator("[data-in-room]").filter({ hasText: "Weekly sync" }).waitFor();
    expect(await commands(page, "set_tray_tone")).toContainEqual({ tone: "off" });

    // Leaving the room: translation comes back and the tray forgets the room.
    web.on("GET", "/api/desktop/browser-room", { status: 200, body: { in_room: false } });
    await page.clock.runFor(15_000);
    await expect.poll(() => commands(page, "start_translation")).toHaveLength(1);
    await engineState(page, { status: "running" });
    await expect.poll(() => commands(page, "set_tray_room")).toEqual([{ name: "Weekly sync" }, { name: null }]);
    expect(await page.locator("[data-in-room]").count()).toBe(0);
    expect(h.errors).toEqual([]);
  });

  it("offers an invitation for a video call open 20 s, and not after Not now", async () => {
    const { page } = await openBar({ expanded: true });
    await answer(page, "call_detect", { key: "zoom", name: "Zoom" });
    await page.clock.runFor(3000);
    await expect.poll(() => commands(page, "call_detect").then((c) => c.length)).toBeGreaterThan(1);
    await page.clock.runFor(15_000);
    expect(await page.locator("[data-call-offer]").count()).toBe(0);
    await page.clock.runFor(6000);
    await page.locator("[data-call-offer]").waitFor();
    await page.click("[data-call-later]");
    await page.clock.runFor(6000);
    expect(await page.locator("[data-call-offer]").count()).toBe(0);
    // Another call application starts its own time.
    await answer(page, "call_detect", { key: "meet", name: "Meet" });
    await page.clock.runFor(24_000);
    await page.locator("[data-call-offer]").waitFor();
    expect(h.errors).toEqual([]);
  });

  it("opens the room entry inside the detected call, and the room's agent view watches that call", async () => {
    const { page } = await openBar({ expanded: true });
    await answer(page, "call_detect", { key: "zoom", name: "Zoom" });
    await page.clock.runFor(24_000);
    await page.locator("[data-call-offer]").waitFor();
    await page.click("[data-call-invite]");
    // "Invite": a new room for the call that is open now, with its badge.
    await shows(page, "[data-sala-entry=create]");
    const inCall = page.locator("[data-choice=call]");
    expect(await inCall.getAttribute("data-checked")).toBe("");
    expect(await inCall.textContent()).toContain("Video call open now");
    expect(await page.locator("[data-call-offer]").count()).toBe(0);

    // The tray's "New meeting…" while the call is still seen opens the same kind.
    await page.getByRole("button", { name: "Cancel" }).click();
    await pollWhileClockRuns(page, () => page.locator("[data-sala-entry]").count()).toBe(0);
    await fire(page, "vt://create-room", null);
    await shows(page, "[data-sala-entry=create]");
    expect(await page.locator("[data-choice=call]").getAttribute("data-checked")).toBe("");
    await page.getByRole("button", { name: "Cancel" }).click();

    // In the room, turning the agent view on names the call it is to watch.
    await engineState(page, {
      status: "running",
      sala: { room: "abc-defg-hij", agentSees: true, agentView: { enabled: false, everyS: 10 } },
    });
    await shows(page, "[data-agent-view=off] [role=switch]");
    await page.locator("[data-agent-view=off] [role=switch]").click();
    await expect
      .poll(() => commands(page, "set_agent_view"))
      .toEqual([expect.objectContaining({ enabled: true, callKey: "zoom" })]);
    expect(h.errors).toEqual([]);
  });

  it("lowers the call's volume during a room and says so once on leaving", async () => {
    const { page } = await openBar();
    await answer(page, "call_detect", { key: "zoom", name: "Zoom" });
    await engineState(page, { status: "running", sala: { room: "abc-defg-hij", callDucked: false } });
    await expect.poll(() => commands(page, "set_call_duck")).toContainEqual({ key: "zoom" });
    await engineState(page, { status: "running", sala: { room: "abc-defg-hij", callDucked: true } });
    // Presence names the room the user is in.
    await page.clock.runFor(60_000);
    await expect
      .poll(() => web.made("POST", "/api/desktop/presence").map((r) => (r.body as { room: unknown }).room))
      .toContain("abc-defg-hij");

    await engineState(page, { status: "running" });
    await expect.poll(() => commands(page, "set_call_duck").then((c) => c.at(-1))).toEqual({ key: null });
    await page.getByText("You left the meeting. The video call's volume is back to normal.").waitFor();
    expect(h.errors).toEqual([]);
  });

  it("stops lowering the call in this room from the room card's chip", async () => {
    const { page } = await openBar({ expanded: true });
    await answer(page, "call_detect", { key: "zoom", name: "Zoom" });
    await engineState(page, { status: "running", sala: { room: "abc-defg-hij", callDucked: false } });
    // The open island already looks for a call: the next look, on its timer, finds it.
    await pollWhileClockRuns(page, () => commands(page, "set_call_duck")).toContainEqual({ key: "zoom" });
    await engineState(page, { status: "running", sala: { room: "abc-defg-hij", callDucked: true } });
    await shows(page, "[data-call-ducked]");
    await page.locator("[data-call-ducked]").click();
    await expect.poll(() => commands(page, "set_call_duck").then((c) => c.at(-1))).toEqual({ key: null });
    await engineState(page, { status: "running", sala: { room: "abc-defg-hij", callDucked: false } });
    await pollWhileClockRuns(page, () => page.locator("[data-call-ducked]").count()).toBe(0);
    // The room stays un-lowered while it runs: the next picture of the engine asks nothing more.
    const asked = (await commands(page, "set_call_duck")).length;
    await page.clock.runFor(5000);
    expect(await commands(page, "set_call_duck")).toHaveLength(asked);
    expect(h.errors).toEqual([]);
  });

  it("reports presence every minute and renews the session when presence is refused", async () => {
    web.on("POST", "/api/desktop/presence", { status: 204 });
    const { page, token, refreshes } = await openBar();
    const first = web.made("POST", "/api/desktop/presence")[0]!;
    expect(first.body).toEqual({ version: "1.2.3", room: null });
    expect(first.authorization).toBe(`Bearer ${token}`);
    await page.clock.runFor(60_000);
    await expect.poll(() => web.made("POST", "/api/desktop/presence").length).toBe(2);

    web.on("POST", "/api/desktop/presence", { status: 401 });
    const before = refreshes();
    await page.clock.runFor(60_000);
    await expect.poll(() => refreshes()).toBeGreaterThan(before);
  });

  it("asks for the terms' status again when the pointer enters the window, at most every 10 s", async () => {
    const { page } = await openBar();
    const asked = () => web.made("GET", "/api/legal/status").length;
    await pollWhileClockRuns(page, asked).toBe(1);
    // The pointer comes from outside the window, twice within 10 s, then once more after them.
    const enter = async () => {
      await page.mouse.move(-20, -20);
      await page.mouse.move(400, 300, { steps: 2 });
    };
    await page.clock.runFor(10_000);
    await enter();
    await pollWhileClockRuns(page, asked).toBe(2);
    await page.clock.runFor(3_000);
    await enter();
    await page.clock.runFor(100);
    expect(asked()).toBe(2);
    await page.clock.runFor(10_000);
    await enter();
    await pollWhileClockRuns(page, asked).toBe(3);
    expect(h.errors).toEqual([]);
  });

  it("sends the bar's start-failure record to the web application's log after 5 s", async () => {
    web.on("POST", "/api/logs", { status: 204 });
    const { page, token } = await openBar();
    await engineState(page, { status: "starting" });
    await engineState(page, {
      status: "error",
      errorCode: "server_error",
      error: "handshake failed for ana@example.com",
    });
    await page.clock.runFor(4000);
    expect(web.made("POST", "/api/logs")).toEqual([]);
    await page.clock.runFor(1000);
    await expect.poll(() => web.made("POST", "/api/logs").length).toBe(1);
    const [post] = web.made("POST", "/api/logs");
    expect(post!.authorization).toBe(`Bearer ${token}`);
    const body = post!.body as { entries: Record<string, unknown>[]; app_version: string };
    expect(body.app_version).toBe("1.2.3");
    expect(body.entries).toEqual([
      expect.objectContaining({
        level: "error",
        event: "engine.start_failed",
        message: "handshake failed for [email]",
        context: expect.objectContaining({ code: "server_error" }),
      }),
    ]);
  });
});

describe("the meeting strip", () => {
  it("keeps the meeting's captions while the strip is not drawn, and opens the island for each new one", async () => {
    const { page } = await openBar();
    const caption = (seq: number, text: string) => ({
      seq,
      self: false,
      srcLang: "de",
      lang: "pt",
      name: "Hanna",
      src: "Guten Morgen",
      text,
    });
    // Said before the strip shows (the island collapsed): kept all the same.
    await fire(page, "vt://meeting-caption", caption(1, "Bom dia a todos"));
    const meeting = { room: "abc-defg-hij", since: T, people: 2, muted: false, title: "Weekly sync" };
    await fire(page, "vt://meeting", { ...meeting, open: true });
    const strip = page.locator("[data-meeting-island]");
    await shows(page, "[data-meeting-island]");
    await expect.poll(() => strip.textContent()).toContain("Bom dia a todos");

    // Collapsed again, the next line of the meeting opens the island, as a sentence of the engine does.
    await page.keyboard.press("Escape");
    await pollWhileClockRuns(page, () => page.locator("[data-island]").getAttribute("data-view")).toBe("compact");
    await fire(page, "vt://meeting-caption", caption(2, "Vamos começar"));
    await pollWhileClockRuns(page, () => page.locator("[data-island]").getAttribute("data-view")).toBe("transcript");
    await expect.poll(() => strip.textContent()).toContain("Vamos começar");
    expect(h.errors).toEqual([]);
  });

  it("opens the island for a room's line said by someone else, not for the user's own", async () => {
    const { page } = await openBar();
    await engineState(page, { status: "running", sala: { room: "abc-defg-hij" } });
    const view = () => page.locator("[data-island]").getAttribute("data-view");
    await pollWhileClockRuns(page, view).toBe("transcript");
    await page.keyboard.press("Escape");
    await pollWhileClockRuns(page, view).toBe("compact");
    const line = (seq: number, self: boolean) => ({
      direction: "room",
      event: {
        type: "caption",
        final: true,
        seq,
        self,
        speaker: self ? "me" : "u2",
        lang: "pt",
        src_lang: "de",
        text: `Linha ${seq}`,
        display_name: "Hanna",
      },
    });
    await fire(page, "vt://event", line(1, true));
    await page.clock.runFor(1000);
    expect(await view()).toBe("compact");
    await fire(page, "vt://event", line(2, false));
    await pollWhileClockRuns(page, view).toBe("transcript");
    expect(h.errors).toEqual([]);
  });

  it("follows the meeting window: time, people, microphone, the dock, and the question before leaving", async () => {
    const { page } = await openBar();
    // The strip's views load once the bar is idle, and a strip asked for before
    // they are there is shown only once the page's clock moves (the renderer
    // holds the reveal on a timer). It is shown once with the clock moving, so
    // that the meeting below shows at once with its time as the clock set it.
    const strip = page.locator("[data-meeting-island=free]");
    const first = { room: "abc-defg-hij", since: 0, people: 1, muted: false, title: "" };
    await fire(page, "vt://meeting", { ...first, open: true });
    await pollWhileClockRuns(page, () => strip.count()).toBe(1);
    await fire(page, "vt://meeting", { ...first, open: false });
    await pollWhileClockRuns(page, () => page.locator("[data-meeting-island]").count()).toBe(0);

    const now = await page.evaluate(() => Date.now());
    const meeting = { room: "abc-defg-hij", since: now - 65_000, people: 3, muted: true, title: "Weekly sync" };
    await fire(page, "vt://meeting", { ...meeting, open: true });
    await strip.waitFor();
    expect(await strip.locator("[data-meeting-badge]").textContent()).toContain("1:05");
    expect(await strip.locator("[data-meeting-people]").textContent()).toContain("3");
    expect(await strip.locator("[data-meeting-mic]").getAttribute("data-meeting-mic")).toBe("off");
    expect(await strip.locator("[data-meeting-title]").textContent()).toBe("Weekly sync");
    await page.clock.runFor(60_000);
    await expect.poll(() => strip.locator("[data-meeting-badge]").textContent()).toContain("2:05");
    await strip.locator("[data-meeting-focus]").click();
    await expect.poll(() => commands(page, "focus_meeting")).toHaveLength(1);

    // Docked on the meeting window: the toggle releases the bar.
    await fire(page, "vt://dock", { target: "meeting", candidate: "meeting", released: false });
    await page.locator("[data-meeting-island=docked] [data-dock-toggle=release]").click();
    await expect.poll(() => commands(page, "undock_bar")).toHaveLength(1);

    // Closing the meeting window asks first: Stay brings it forward, Leave closes it.
    await fire(page, "vt://meeting-close", null);
    const ask = page.locator("[data-meeting-close]");
    await ask.waitFor();
    expect(await ask.textContent()).toContain("Weekly sync");
    await ask.getByRole("button", { name: "Stay" }).click();
    await expect.poll(() => commands(page, "focus_meeting")).toHaveLength(2);
    await page.clock.runFor(1000); // the card's way out
    await expect.poll(() => ask.count()).toBe(0);
    await fire(page, "vt://meeting-close", null);
    await page.click("[data-meeting-leave]");
    await expect.poll(() => commands(page, "close_meeting")).toHaveLength(1);

    // The window gone, the strip goes too.
    await fire(page, "vt://meeting", { ...meeting, open: false });
    await page.clock.runFor(1000);
    await expect.poll(() => page.locator("[data-meeting-island]").count()).toBe(0);
    expect(h.errors).toEqual([]);
  });
});
