// The phone in the bar, in Chromium, signed in to the hosted back end: the
// web application's telephone routes are played by a loopback HTTP server and
// the back end's realtime feed by a scripted WebSocket peer that answers the
// page's channel joins and pushes the rows each test gives it. The page's clock
// is held by the test, so polls, the call's clock, the touch-tone gathering and
// the offers' expiry run only when the test moves time.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { holdClockBeforeLoad, pollWhileClockRuns } from "./support/clock";
import { harnessWithWebApp } from "./support/bar";
import { hostedStub, type Realtime, routeHostedBackend, type WebRequest } from "./support/hosted";

const T = Date.parse("2026-03-02T10:00:00Z");
const CALL = "c-100";
const ROOM = "ph_0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
const ALLOWED = {
  ui: "allowed",
  allowed: true,
  code: null,
  message: null,
  kyc: "approved",
  verify_url: null,
  team_view: false,
  service_ok: true,
  service_code: null,
  from_numbers: [
    { id: "n1", e164: "+551140401234", label: "Office", shared: false, selected: true },
    { id: "n2", e164: "+13125550148", label: null, shared: true, selected: false },
  ],
};
const { h, web } = harnessWithWebApp({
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
  "POST /api/logs": { status: 204 },
  "GET /api/phone/access": (r: WebRequest) =>
    r.query.get("to")
      ? { status: 200, body: { tariff: { country: "DE", allowed: true } } }
      : { status: 200, body: ALLOWED },
  "GET /api/phone/contacts": {
    status: 200,
    body: {
      contacts: [
        contact("k1", "Hanna Weber", "Weber GmbH", "+494055501987", "de"),
        contact("k2", "João Souza", null, "+5511987654321", "pt", true),
      ],
    },
  },
  "GET /api/phone/calls": { status: 200, body: { calls: [] } },
  "POST /api/phone/calls": { status: 200, body: dialAnswer("created") },
  [`GET /api/phone/calls/${CALL}`]: { status: 200, body: { call: call("created") } },
  [`POST /api/phone/calls/${CALL}/hangup`]: { status: 200, body: { call: call("ended") } },
  [`POST /api/phone/calls/${CALL}/dtmf`]: { status: 204 },
  [`GET /api/phone/calls/${CALL}/recording`]: { status: 200, body: { available: true, active: null } },
  [`POST /api/phone/calls/${CALL}/recording`]: { status: 204 },
});

function contact(id: string, name: string, company: string | null, e164: string, lang: string, dnc = false) {
  return { id, name, company, e164, masked: e164, lang, voice_pref: null, do_not_call: dnc, shared: false, mine: true };
}

function call(status: string, extra: Record<string, unknown> = {}) {
  return {
    id: CALL,
    direction: "out",
    status,
    remote_e164: "+494055501987",
    remote_masked: "+49 40 •••• 1987",
    remote_country: "DE",
    remote_kind: "landline",
    remote_lang: "de",
    seller_lang: "en",
    contact_id: null,
    created_at: new Date(T).toISOString(),
    answered_at: null,
    ended_at: null,
    talk_s: null,
    end_reason: null,
    sip_status: null,
    ...extra,
  };
}

function dialAnswer(status: string) {
  return { call: call(status), room: ROOM, simulated: false, quote: { country: "DE", kind: "landline" } };
}

type Stub = {
  calls: { cmd?: string; args?: Record<string, unknown> }[];
  answers: Record<string, unknown>;
};

const commands = (page: Page, cmd: string) =>
  page.evaluate(
    (c) => (window as unknown as { __stub: Stub }).__stub.calls.filter((x) => x.cmd === c).map((x) => x.args ?? null),
    cmd,
  );

/**
 * The bar signed in, its clock held from before the page loads: the test moves it
 * while it waits for the phone's access to be known, and after that only where it says.
 */
async function openBar(opts: { locale?: string; settings?: Record<string, unknown> } = {}) {
  h.errors.length = 0;
  const { stub, init } = hostedStub(web.url, T);
  Object.assign(stub.answers, {
    get_settings: {
      uiLocale: opts.locale ?? "en-US",
      myLang: "en",
      targetLang: "de",
      onboardingDone: true,
      ...opts.settings,
    },
    get_state: { status: "idle" },
    start_sala: { status: "running", sala: { room: ROOM } },
    stop_translation: { status: "idle" },
    vbcable_status: true,
    list_devices: { inputs: [], outputs: [], defaultInput: "Mic", systemMic: "Mic" },
  });
  // The island starts expanded, with its buttons.
  (stub.answers.app_info as Record<string, unknown>).devView = "transcript";
  let realtime: Realtime | null = null;
  const page = await h.open("index.html", {
    stub,
    init,
    viewport: { width: 900, height: 900 },
    prepare: async (p) => {
      await holdClockBeforeLoad(p, T + 60_000);
      realtime = (await routeHostedBackend(p, T)).realtime;
    },
  });
  await pollWhileClockRuns(
    page,
    async () =>
      web.made("GET", "/api/phone/access").length > 0 && (await page.locator("[data-phone-open]").count()) > 0,
    { step: 200, timeout: 30_000 },
  ).toBe(true);
  return { page, realtime: realtime! };
}

async function openDialer(page: Page) {
  await page.locator("[data-phone-open]").click();
  await page.locator("[data-phone-dialer]").waitFor();
}

async function typeNumber(page: Page, digits: string) {
  for (const d of digits) await page.locator(`[data-key="${d === "+" ? "0" : d}"]`).click();
}

const chip = (page: Page) => page.locator("[data-phone-call] [data-state-chip]").first();

describe("a call placed from the keypad", () => {
  it("dials with the chosen caller number, joins the call's room, and follows ringing, talking and the end", async () => {
    const { page, realtime } = await openBar();
    await openDialer(page);
    // A press of "0" on an empty number gives "+"; then the digits.
    await typeNumber(page, "+494055501987");
    await expect.poll(() => page.locator("[data-phone-number]").inputValue()).toBe("+49 40 5550 1987");
    await page.locator("[data-phone-call]").click();

    await expect.poll(() => web.made("POST", "/api/phone/calls").length).toBe(1);
    expect(web.made("POST", "/api/phone/calls")[0]!.body).toEqual({
      to: "+494055501987",
      remote_lang: "de",
      seller_lang: "en",
      contact_id: "k1",
      from: "n1",
    });
    expect(web.made("POST", "/api/phone/calls")[0]!.authorization).toMatch(/^Bearer /);
    await expect
      .poll(() => commands(page, "start_sala"))
      .toEqual([
        {
          join: {
            room: ROOM,
            speaks: "en",
            hears: "en",
            displayName: expect.any(String),
            role: "participant",
            callVoice: "original",
            owner: true,
          },
        },
      ]);
    await expect.poll(() => chip(page).textContent()).toContain("Calling");
    await expect.poll(() => realtime.watching(`vt-phone-call:${CALL}`)).toBe(true);

    realtime.push(`vt-phone-call:${CALL}`, "UPDATE", { id: CALL, status: "ringing" });
    await expect.poll(() => chip(page).textContent()).toContain("Ringing");
    // A late, lower report changes nothing.
    realtime.push(`vt-phone-call:${CALL}`, "UPDATE", { id: CALL, status: "dialing" });
    const answeredAt = new Date(await page.evaluate(() => Date.now())).toISOString();
    realtime.push(`vt-phone-call:${CALL}`, "UPDATE", { id: CALL, status: "answered", answered_at: answeredAt });
    await expect.poll(() => page.locator("[data-phone-call]").getAttribute("data-phone-status")).toBe("answered");
    await expect.poll(() => chip(page).textContent()).toContain("Notice playing");
    // The language pair chip: the flag and code of each side.
    expect(
      await page
        .locator("[data-phone-langs] [data-flag]")
        .evaluateAll((f) => f.map((e) => e.getAttribute("data-flag"))),
    ).toEqual(["us", "de"]);

    realtime.push(`vt-phone-call:${CALL}`, "UPDATE", {
      id: CALL,
      status: "ended",
      ended_at: new Date(T + 65_000).toISOString(),
      talk_s: 61,
    });
    await page.locator("[data-phone-end]").waitFor();
    expect(await page.locator("[data-phone-duration]").textContent()).toBe("1 min 01 s");
    // The engine leaves the call's room, and the recent calls are read again.
    await expect.poll(() => commands(page, "stop_translation")).toHaveLength(1);
    await expect.poll(() => web.made("GET", "/api/phone/calls").length).toBeGreaterThan(1);
    expect(h.errors).toEqual([]);
  });

  it("polls each second before the answer, every five seconds while talking, and not after the end", async () => {
    const { page } = await openBar();
    await openDialer(page);
    await typeNumber(page, "+494055501987");
    await page.locator("[data-phone-call]").click();
    await expect.poll(() => chip(page).textContent()).toContain("Calling");
    const polls = () => web.made("GET", `/api/phone/calls/${CALL}`).length;
    const t0 = await page.evaluate(() => Date.now());

    await page.clock.runFor(3000);
    await expect.poll(polls).toBe(3);
    web.on("GET", `/api/phone/calls/${CALL}`, {
      status: 200,
      body: { call: call("answered", { answered_at: new Date(t0).toISOString() }) },
    });
    await page.clock.runFor(1000);
    // The first seconds after the answer the other person hears the notice.
    await expect.poll(() => chip(page).textContent()).toContain("Notice playing");
    // While talking the poll waits five seconds, and the chip's clock runs.
    await page.clock.runFor(4000);
    expect(polls()).toBe(4);
    expect(await chip(page).textContent()).toContain("On a call");
    await page.clock.runFor(1000);
    await expect.poll(polls).toBe(5);
    await expect.poll(() => chip(page).textContent()).toContain("00:09");

    web.on("GET", `/api/phone/calls/${CALL}`, { status: 200, body: { call: call("busy") } });
    await page.clock.runFor(5000);
    await expect.poll(() => chip(page).textContent()).toContain("Busy");
    await page.clock.runFor(20_000);
    expect(polls()).toBe(6);
    expect(await page.locator("[data-phone-call]").textContent()).toContain("the line is busy");
  });

  it("sends touch-tone digits typed close together in one request, and records the call on demand", async () => {
    const { page, realtime } = await openBar();
    await openDialer(page);
    await typeNumber(page, "+494055501987");
    await page.locator("[data-phone-call]").click();
    await expect.poll(() => realtime.watching(`vt-phone-call:${CALL}`)).toBe(true);
    realtime.push(`vt-phone-call:${CALL}`, "UPDATE", {
      id: CALL,
      status: "answered",
      answered_at: new Date(T - 20_000).toISOString(),
    });
    await page.locator("[data-phone-pad]").click();
    await page.locator("[data-phone-dtmf]").waitFor();
    for (const k of ["1", "2", "#"]) await page.locator(`[data-dtmf="${k}"]`).click();
    await page.keyboard.press("4");
    await page.clock.runFor(249);
    expect(web.made("POST", `/api/phone/calls/${CALL}/dtmf`)).toEqual([]);
    await page.clock.runFor(1);
    await expect
      .poll(() => web.made("POST", `/api/phone/calls/${CALL}/dtmf`).map((r) => r.body))
      .toEqual([{ digits: "12#4" }]);
    expect(await page.locator("[data-phone-digits]").textContent()).toBe("12#4");

    // Recording: offered by the service, started, stopped.
    const rec = page.locator("[data-phone-rec]");
    await expect.poll(() => rec.getAttribute("data-phone-rec")).toBe("off");
    expect(await rec.getAttribute("aria-label")).toBe("Record call");
    await rec.click();
    await expect.poll(() => rec.getAttribute("data-phone-rec")).toBe("on");
    expect(await rec.getAttribute("aria-label")).toBe("Stop recording");
    expect(await page.locator("[data-phone-rec-line]").textContent()).toBe(
      "Tell the other person the call is being recorded.",
    );
    await rec.click();
    await expect.poll(() => rec.getAttribute("data-phone-rec")).toBe("off");
    expect(web.made("POST", `/api/phone/calls/${CALL}/recording`).map((r) => r.body)).toEqual([
      { action: "start" },
      { action: "stop" },
    ]);
    // A refused start says so.
    web.on("POST", `/api/phone/calls/${CALL}/recording`, { status: 409, body: { error: "not_allowed" } });
    await rec.click();
    await expect.poll(() => page.locator("[data-phone-rec-line]").textContent()).toBe("Couldn't start recording.");

    // Hanging up asks the service and ends the call with its answer.
    await page.locator("[data-phone-hangup]").click();
    await expect.poll(() => web.made("POST", `/api/phone/calls/${CALL}/hangup`).length).toBe(1);
    await page.locator("[data-phone-end]").waitFor();
  });
});

describe("an incoming call", () => {
  it("rings while its offer is live, answers after the bridge gets ready, and joins the call's room", async () => {
    const { page, realtime } = await openBar();
    await expect.poll(() => realtime.watching("vt-phone-offers:u1")).toBe(true);
    const now = await page.evaluate(() => Date.now());
    realtime.push("vt-phone-offers:u1", "INSERT", {
      id: "o1",
      call_id: CALL,
      status: "offered",
      expires_at: new Date(now + 30_000).toISOString(),
      remote_e164: "+13125550148",
      remote_name: "Dana <b>Ruiz</b>",
      remote_lang: "en",
      number_e164: "+551140401234",
      number_label: "Office",
    });
    await expect.poll(() => chip(page).textContent()).toContain("Incoming call");
    // The caller's name is text, never markup.
    expect(await page.locator("[data-phone-call] b").count()).toBe(0);
    expect(await page.locator("[data-phone-call]").textContent()).toContain("Dana <b>Ruiz</b>");
    expect(await page.locator("[data-phone-call]").textContent()).toContain("to Office");

    let tries = 0;
    web.on("POST", `/api/phone/calls/${CALL}/answer`, () =>
      ++tries === 1
        ? { status: 409, body: { error: "bridge_not_ready" } }
        : {
            status: 200,
            body: { call: call("answered", { direction: "in", answered_at: new Date(now).toISOString() }), room: ROOM },
          },
    );
    await page.locator("[data-phone-answer]").click();
    await expect.poll(() => tries).toBe(1);
    expect(web.made("POST", `/api/phone/calls/${CALL}/answer`)[0]!.body).toEqual({ seller_lang: "en" });
    // The second try waits for the page's clock (its exact wait is the model's unit test's matter).
    await pollWhileClockRuns(page, () => tries, { step: 250 }).toBe(2);
    await expect.poll(() => commands(page, "start_sala")).toHaveLength(1);
    expect((await commands(page, "start_sala"))[0]).toMatchObject({ join: { room: ROOM, callVoice: "original" } });
    await expect.poll(() => page.locator("[data-phone-call]").getAttribute("data-phone-status")).toBe("answered");
  });

  it("withdraws an unanswered offer 1.5 s after it expires, and a declined one at once", async () => {
    const { page, realtime } = await openBar();
    await expect.poll(() => realtime.watching("vt-phone-offers:u1")).toBe(true);
    const now = await page.evaluate(() => Date.now());
    const offer = (id: string, callId: string, expiresIn: number) => ({
      id,
      call_id: callId,
      status: "offered",
      expires_at: new Date(now + expiresIn).toISOString(),
      remote_e164: null,
      remote_name: null,
      remote_lang: null,
      number_e164: null,
      number_label: null,
    });
    realtime.push("vt-phone-offers:u1", "INSERT", offer("o1", "c-1", 2000));
    await expect.poll(() => chip(page).textContent()).toContain("Incoming call");
    expect(await page.locator("[data-phone-call]").textContent()).toContain("Hidden number");
    await page.clock.runFor(3499);
    expect(await page.locator("[data-phone-call]").count()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(() => page.locator("[data-phone-call]").count()).toBe(0);

    web.on("POST", "/api/phone/calls/c-2/reject", { status: 204 });
    realtime.push("vt-phone-offers:u1", "INSERT", offer("o2", "c-2", 30_000));
    await page.locator("[data-phone-decline]").click();
    await expect.poll(() => page.locator("[data-phone-call]").count()).toBe(0);
    await expect.poll(() => web.made("POST", "/api/phone/calls/c-2/reject").length).toBe(1);
  });
});

describe("refusals", () => {
  it("shows each refusal's own text under the number, the service's message for codes without one", async () => {
    const { page } = await openBar();
    await openDialer(page);
    const cases: [answer: { status: number; body: Record<string, unknown> }, text: string][] = [
      [
        { status: 403, body: { error: "invalid_number" } },
        "That number doesn't look valid. Check the country code and the digits.",
      ],
      [{ status: 403, body: { error: "emergency_number" } }, "Emergency numbers can't be called from here."],
      [{ status: 403, body: { error: "kind_blocked" } }, "This kind of number can't be called."],
      [
        { status: 403, body: { error: "country_not_allowed" } },
        "Calls to this country aren't allowed on your account.",
      ],
      [{ status: 403, body: { error: "route_too_expensive" } }, "This destination isn't allowed on your account."],
      [{ status: 403, body: { error: "b2b_only" } }, "This destination is only allowed for company accounts."],
      [
        { status: 403, body: { error: "mobile_blocked" } },
        "Mobile numbers in this country aren't allowed on your account.",
      ],
      [{ status: 403, body: { error: "do_not_call" } }, "This contact asked not to be called."],
      [{ status: 403, body: { error: "outside_hours" } }, "It's outside business hours for the person you're calling."],
      [{ status: 409, body: { error: "concurrent_call" } }, "You're already on a call. Hang up before making another."],
      [{ status: 429, body: { error: "daily_calls" } }, "You've reached today's call limit."],
      [{ status: 429, body: { error: "daily_numbers" } }, "You've reached today's limit of different numbers."],
      [{ status: 503, body: { error: "platform_spend_cap" } }, "Calls are paused right now. Try again later."],
      [
        { status: 503, body: { error: "starting", eta_s: 42 } },
        "Starting the translator. Try again in a moment. (~42 s)",
      ],
      [
        { status: 503, body: { error: "starting", eta_s: 150 } },
        "Starting the translator. Try again in a moment. (~3 min)",
      ],
      [
        { status: 503, body: { error: "no_server" } },
        "The translator isn't available right now. Try again in a few minutes.",
      ],
      [{ status: 502, body: { error: "dial_failed" } }, "We couldn't complete the call. Try again in a moment."],
      [{ status: 401, body: { error: "unauthorized" } }, "Sign in to make calls."],
      [{ status: 403, body: { error: "number_required" } }, "Get a number to call.Get a number"],
      [{ status: 403, body: { error: "number_not_found" } }, "That number doesn't belong to your company."],
      [{ status: 403, body: { error: "number_not_active" } }, "That number isn't active yet."],
      [{ status: 403, body: { error: "number_not_member" } }, "You're not one of the people who use that number."],
      [
        { status: 400, body: { error: "weird_code", message: "The carrier said <i>no</i>." } },
        "The carrier said <i>no</i>.",
      ],
      [{ status: 500, body: {} }, "Couldn't call right now. Try again in a moment."],
    ];
    const seen: string[] = [];
    for (const [answer] of cases) {
      web.on("POST", "/api/phone/calls", answer);
      await page.locator("[data-phone-number]").fill("+494055501987");
      const before = web.made("POST", "/api/phone/calls").length;
      // A number refusal disables the call button until the number changes: Enter dials from the field.
      await page.locator("[data-phone-number]").press("Enter");
      await expect.poll(() => web.made("POST", "/api/phone/calls").length).toBe(before + 1);
      await page.locator("[data-phone-issue]").waitFor();
      seen.push((await page.locator("[data-phone-issue]").textContent()) ?? "");
    }
    expect(seen).toEqual(cases.map(([, text]) => text));
    expect(await page.locator("[data-phone-issue] i").count()).toBe(0);
  });

  it("turns the dialer to its notice for refusals that mean calls are not open yet", async () => {
    const { page } = await openBar();
    await openDialer(page);
    web.on("POST", "/api/phone/calls", { status: 503, body: { error: "phone_unavailable" } });
    await typeNumber(page, "+494055501987");
    await page.locator("[data-phone-call]").click();
    await expect.poll(() => page.locator("[data-phone-dialer]").getAttribute("data-phone-dialer")).toBe("soon");
    expect(await page.locator("[data-phone-dialer]").textContent()).toContain("Calls coming soon");
    // A minute later, opening the dialer again asks the service, which lets the user dial: the keypad is back.
    const asked = web.made("GET", "/api/phone/access").length;
    await page.locator("[data-phone-dialer]").getByRole("button", { name: "Close" }).click();
    await page.locator("[data-phone-dialer]").waitFor({ state: "detached" });
    await page.clock.runFor(61_000);
    await openDialer(page);
    await expect.poll(() => web.made("GET", "/api/phone/access").length).toBeGreaterThan(asked);
    await expect.poll(() => page.locator("[data-phone-dialer]").getAttribute("data-phone-dialer")).toBe("keypad");
  });

  it("dials on Enter from the number field or with no control focused, never from a focused button", async () => {
    const { page } = await openBar();
    await openDialer(page);
    await typeNumber(page, "+49405550198");
    // The last key pressed keeps the focus: Enter presses it again and places no call.
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator("[data-phone-number]").inputValue()).toBe("+49 40 5550 1988");
    await page.getByRole("radio", { name: "Recent" }).focus();
    await page.keyboard.press("Enter");
    expect(web.made("POST", "/api/phone/calls")).toEqual([]);
    await page.getByRole("radio", { name: "Keypad" }).click();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("Enter");
    await expect.poll(() => web.made("POST", "/api/phone/calls").length).toBe(1);
  });

  it("checks the digits before anything is sent", async () => {
    const { page } = await openBar();
    await openDialer(page);
    // Pasted text without "+" or "00" stays a national number: the call button waits for a dialable one.
    await page.locator("[data-phone-number]").focus();
    await page.evaluate(() => {
      const el = document.querySelector("[data-phone-number]")!;
      const data = new DataTransfer();
      data.setData("text", "(312) 555-0148");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => page.locator("[data-phone-number]").inputValue()).toBe("3125550148");
    expect(await page.locator("[data-phone-call]").isDisabled()).toBe(true);
    await page.locator("[data-phone-number]").press("Enter");
    // Seven digits after the country's "+" are too few.
    await page.locator("[data-phone-number]").fill("+1312555");
    await expect.poll(() => page.locator("[data-phone-number]").inputValue()).toBe("+1 (312) 555");
    expect(await page.locator("[data-phone-call]").isDisabled()).toBe(true);
    await page.locator("[data-phone-number]").press("Enter");
    await page.keyboard.press("Enter");
    expect(web.made("POST", "/api/phone/calls")).toEqual([]);
  });
});

describe("the service's records", () => {
  it("lists contacts and calls that lack fields, and leaves out those it cannot identify", async () => {
    web.on("GET", "/api/phone/contacts", {
      status: 200,
      body: {
        contacts: [
          contact("k1", "Hanna Weber", "Weber GmbH", "+494055501987", "de"),
          { ...contact("k3", "x", null, "", "en"), name: null, e164: null, masked: "+49 •••• 77" },
          { ...contact("k4", "x", null, "+5511987654321", "pt"), name: null },
          { ...contact("k5", "x", "Acme", "", "en"), name: "", e164: null, masked: null, lang: null },
          { name: "No id", e164: "+13125550148" },
          null,
          "junk",
        ],
      },
    });
    web.on("GET", "/api/phone/calls", {
      status: 200,
      body: {
        calls: [
          call("ended", { id: "c-1", talk_s: "61", remote_country: 7 }),
          { id: null, status: "ended", direction: "out" },
          { ...call("missed", { id: "c-2", direction: "in" }), remote_e164: null },
        ],
      },
    });
    const { page } = await openBar();
    await openDialer(page);
    await page.getByRole("radio", { name: "Contacts" }).click();
    await expect.poll(() => page.locator("[data-contact]").count()).toBe(4);
    const unnamed = page.locator('[data-contact="k4"]');
    expect(await unnamed.textContent()).toContain("+55 11 98765-4321");
    // Without a number the contact shows its masked form and cannot be called.
    const noNumber = page.locator('[data-contact="k3"]');
    expect(await noNumber.textContent()).toContain("+49 •••• 77");
    expect(await noNumber.getByRole("button").isDisabled()).toBe(true);
    // With neither a name nor a number the row says so instead of standing empty.
    const bare = page.locator('[data-contact="k5"]');
    expect(await bare.textContent()).toBe("No nameAcme · No number");
    expect(await bare.getByRole("button").getAttribute("aria-label")).toBe("Call No name");
    expect(await bare.getByRole("button").isDisabled()).toBe(true);
    await page.getByRole("radio", { name: "Recent" }).click();
    await expect.poll(() => page.locator("[data-recent]").count()).toBe(2);
    expect(h.errors).toEqual([]);
  });
});

describe("access", () => {
  it("hides the phone, or shows the dialer's notice, by what the service answers", async () => {
    const cases: [answer: { status: number; body?: unknown }, mark: string | null, text: string][] = [
      [
        { status: 200, body: { ...ALLOWED, ui: "verify", kyc: "draft" } },
        "verify",
        "Verify your company to make calls",
      ],
      [{ status: 200, body: { ...ALLOWED, ui: "verify", kyc: "in_review" } }, "verify", "Verification in review"],
      [
        { status: 200, body: { ...ALLOWED, service_ok: false, service_code: "kill_switch" } },
        "paused",
        "Calls are paused right now",
      ],
      [
        { status: 200, body: { ...ALLOWED, ui: "blocked", code: "not_member" } },
        "not_allowed",
        "Calls aren't enabled for you",
      ],
      [
        { status: 200, body: { ...ALLOWED, from_numbers: [] } },
        "keypad",
        "To call with translation, your company needs its own number.",
      ],
      [{ status: 404, body: { error: "not_found" } }, "keypad", "With the country code, like +1 312 555 0148"],
    ];
    for (const [answer, mark, text] of cases) {
      web.reset();
      web.on("GET", "/api/phone/access", answer);
      const { page } = await openBar();
      await openDialer(page);
      expect(await page.locator("[data-phone-dialer]").getAttribute("data-phone-dialer")).toBe(mark);
      expect(await page.locator("[data-phone-dialer]").textContent()).toContain(text);
      await page.context().close();
    }
  });

  it("shows no phone button to an account the service does not know", async () => {
    web.on("GET", "/api/phone/access", { status: 401, body: { error: "unauthorized" } });
    h.errors.length = 0;
    const { stub, init } = hostedStub(web.url, T);
    Object.assign(stub.answers, {
      get_settings: { uiLocale: "en-US", onboardingDone: true },
      get_state: { status: "idle" },
    });
    (stub.answers.app_info as Record<string, unknown>).devView = "transcript";
    const page = await h.open("index.html", {
      stub,
      init,
      viewport: { width: 900, height: 700 },
      prepare: (p) => routeHostedBackend(p, T).then(() => {}),
    });
    await expect.poll(() => web.made("GET", "/api/phone/access").length, { timeout: 20_000 }).toBeGreaterThan(0);
    await page.locator("[data-island-buttons]").waitFor();
    await page.keyboard.press("Control+Alt+l");
    expect(await page.locator("[data-phone-open]").count()).toBe(0);
    expect(await page.locator("[data-phone-dialer]").count()).toBe(0);
  });
});
