// The dialer's model with fake timers: the web client runs for real over a
// scripted transport, the back end's watches and the engine are recorded.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PhoneApi, PhoneModel, type PhoneCall, type PhoneInputs, type PhonePort } from "../../../../src/features/phone";
import type { SalaJoin } from "../../../../src/platform/types";

type Reply = { status: number; body?: unknown } | (() => { status: number; body?: unknown });

function setup(routes: Record<string, Reply>, opts: { hosted?: boolean } = {}) {
  const requests: { method: string; path: string; body: unknown }[] = [];
  const transport = (async (url: string, init: RequestInit) => {
    const u = new URL(url);
    const key = `${init.method} ${u.pathname}`;
    requests.push({
      method: init.method!,
      path: u.pathname + u.search,
      body: init.body ? JSON.parse(String(init.body)) : null,
    });
    const r = routes[key] ?? { status: 404, body: { error: "not_found" } };
    const a = typeof r === "function" ? r() : r;
    return new Response(a.body === undefined ? null : JSON.stringify(a.body), { status: a.status });
  }) as unknown as typeof fetch;
  const logs: string[] = [];
  const tones: string[] = [];
  const mutes: boolean[] = [];
  const joins: SalaJoin[] = [];
  const rows: ((row: Record<string, unknown>) => void)[] = [];
  const offers: ((row: Record<string, unknown>) => void)[] = [];
  const port: PhonePort = {
    inShell: true,
    now: () => Date.now(),
    storage: null,
    cache: null,
    setMicMuted: async (m) => void mutes.push(m),
    openUrl: () => {},
    log: (level, event, message) => logs.push(`${level} ${event} ${message}`),
    tone: (kind) => (tones.push(kind), () => void tones.push(`stop ${kind}`)),
    api: (web, token) => new PhoneApi(web, token, transport),
  };
  const model = new PhoneModel(port);
  const engine = {
    status: "idle",
    micMuted: false,
    salaJoin: null as SalaJoin | null,
    startSala: async (j: SalaJoin) => void joins.push(j),
    leaveSala: async () => {},
  };
  const feed = (e: Partial<typeof engine>) => model.setInputs({ ...inputs, engine: { ...engine, ...e } });
  const inputs: PhoneInputs = {
    account: {
      userId: "u1",
      hosted: opts.hosted ?? true,
      webUrl: "https://web.test/",
      verifyMfa: async (code) => {
        if (code !== "123456") throw new Error("bad");
      },
      backend:
        (opts.hosted ?? true)
          ? {
              getUser: async () => ({ accessToken: "tok" }),
              watchPhoneCall: (_id, on) => (rows.push(on), () => {}),
              watchPhoneOffers: (_u, on) => (offers.push(on), () => {}),
            }
          : null,
    },
    engine,
    mine: "en",
    theirs: "de",
    displayName: "Ana",
  };
  model.setInputs(inputs);
  const settle = () => vi.advanceTimersByTimeAsync(0);
  return { model, requests, logs, joins, rows, offers, tones, mutes, feed, settle, v: () => model.getSnapshot() };
}

const ALLOWED = { status: 200, body: { ui: "allowed", allowed: true, service_ok: true, from_numbers: [] } };
const call = (status: string, extra: Partial<PhoneCall> = {}) => ({
  id: "c1",
  direction: "out",
  status,
  remote_e164: "+494055501987",
  remote_masked: "",
  remote_country: "DE",
  created_at: new Date().toISOString(),
  ...extra,
});

beforeEach(() => vi.useFakeTimers({ now: Date.parse("2026-03-02T10:00:00Z") }));
afterEach(() => vi.useRealTimers());

describe("the phone model", () => {
  it("asks for a destination once per number group, 350 ms after the typing stops", async () => {
    const t = setup({
      "GET /api/phone/access": () => ({
        status: 200,
        body: { ...ALLOWED.body, tariff: { country: "DE", allowed: false } },
      }),
    });
    await t.settle();
    for (const k of "+4940555019") t.model.press(k);
    await vi.advanceTimersByTimeAsync(349);
    expect(t.requests.filter((r) => r.path.includes("to="))).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.requests.filter((r) => r.path.includes("to=")).map((r) => r.path)).toEqual([
      "/api/phone/access?to=%2B4940555019",
    ]);
    expect(t.v().tariff).toEqual({ country: "DE", allowed: false });
    // The next digits share the group: shown at once, never asked.
    t.model.press("8");
    t.model.press("7");
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.requests.filter((r) => r.path.includes("to="))).toHaveLength(1);
    expect(t.v().tariff).toEqual({ country: "DE", allowed: false });
  });

  it("hides the phone on a 401 and keeps it for a service without access rules", async () => {
    const hidden = setup({ "GET /api/phone/access": { status: 401, body: {} } });
    await hidden.settle();
    expect([hidden.v().gate, hidden.v().available]).toEqual(["hidden", false]);
    const open = setup({});
    await open.settle();
    expect([open.v().gate, open.v().reason, open.v().available]).toEqual(["allowed", "dial", true]);
    const demo = setup({}, { hosted: false });
    await demo.settle();
    expect(demo.v().available).toBe(false);
    expect(demo.requests).toEqual([]);
  });

  it("dials again at once after a correct step-up code", async () => {
    let n = 0;
    const t = setup({
      "GET /api/phone/access": ALLOWED,
      "POST /api/phone/calls": () =>
        ++n === 1
          ? { status: 403, body: { error: "step_up_required" } }
          : { status: 200, body: { call: call("created"), room: "ph_x" } },
    });
    await t.settle();
    t.model.setNumber("+494055501987");
    await t.model.dial();
    expect([t.v().stepUp, t.v().issue]).toEqual([true, null]);
    expect(await t.model.confirmStepUp("000000")).toBe("mfa.err.code");
    expect(await t.model.confirmStepUp("123456")).toBeNull();
    await t.settle();
    expect(t.v().call?.status).toBe("created");
    expect(t.joins.map((j) => [j.room, j.callVoice])).toEqual([["ph_x", "original"]]);
  });

  it("ends a ringing call locally as no answer when the hang-up fails", async () => {
    const t = setup({
      "GET /api/phone/access": ALLOWED,
      "POST /api/phone/calls": { status: 200, body: { call: call("ringing"), room: "" } },
    });
    await t.settle();
    await t.model.dial({ to: "+494055501987" });
    await t.model.hangup();
    expect(t.v().call?.status).toBe("no_answer");
    expect(t.logs.filter((l) => l.includes("hangup"))).toEqual(["warn phone.hangup_failed not_found"]);
  });

  it("keeps the last 24 digits, ignores an offer during a talk, and answers after three bridge refusals", async () => {
    let tries = 0;
    const t = setup({
      "GET /api/phone/access": ALLOWED,
      "POST /api/phone/calls": { status: 200, body: { call: call("answered"), room: "ph_x" } },
      "POST /api/phone/calls/c1/hangup": { status: 200, body: { call: call("ended") } },
      "POST /api/phone/calls/c9/answer": () =>
        ++tries <= 3
          ? { status: 409, body: { error: "bridge_not_ready" } }
          : { status: 200, body: { call: call("answered", { id: "c9" }), room: "ph_y" } },
    });
    await t.settle();
    await t.model.dial({ to: "+494055501987" });
    for (const k of "1234567890123456789012345#") t.model.dtmf(k);
    t.model.dtmf("x");
    expect(t.v().sentDigits).toBe("34567890123456789012345#");
    const offer = {
      id: "o",
      call_id: "c9",
      status: "offered",
      expires_at: new Date(Date.now() + 60_000).toISOString(),
    };
    t.offers[0]!(offer);
    expect(t.v().call?.id).toBe("c1");
    await t.model.hangup();
    t.offers[0]!(offer);
    expect([t.v().call?.id, t.v().ringingIn]).toEqual(["c9", true]);
    const answered = t.model.answer();
    await vi.advanceTimersByTimeAsync(4499);
    expect(t.joins.map((j) => j.room)).toEqual(["ph_x"]);
    await vi.advanceTimersByTimeAsync(1);
    await answered;
    expect(tries).toBe(4);
    expect(t.joins.map((j) => j.room)).toEqual(["ph_x", "ph_y"]);
  });

  it("rings back until the answer, rings an offer until it is answered, and mutes the microphone only while talking", async () => {
    const t = setup({
      "GET /api/phone/access": ALLOWED,
      "POST /api/phone/calls": { status: 200, body: { call: call("created"), room: "ph_x" } },
      "POST /api/phone/calls/c9/answer": { status: 200, body: { call: call("answered", { id: "c9" }), room: "ph_y" } },
    });
    await t.settle();
    t.feed({ status: "running" });
    await t.model.dial({ to: "+494055501987" });
    t.model.toggleMute();
    t.rows[0]!({ id: "c1", status: "ringing" });
    expect(t.mutes).toEqual([]);
    t.rows[0]!({ id: "c1", status: "answered" });
    expect(t.mutes).toEqual([true]);
    t.feed({ status: "running", micMuted: true });
    t.rows[0]!({ id: "c1", status: "ended" });
    expect(t.mutes).toEqual([true, false]);
    t.offers[0]!({
      id: "o",
      call_id: "c9",
      status: "offered",
      expires_at: new Date(Date.now() + 60_000).toISOString(),
    });
    await t.model.answer();
    expect(t.tones).toEqual(["ringback", "stop ringback", "ring", "stop ring"]);
    expect(t.v().muted).toBe(false);
  });

  it.each([
    ["the wait of a refusal runs out", "phone_unavailable", "wait"],
    ["a later access answer lets the user dial", "phone_unavailable", "answer"],
    ["a later access answer ends a pause that has no wait", "kill_switch", "answer"],
  ])('leaves "coming soon" once %s', async (_what, code, how) => {
    const t = setup({
      "GET /api/phone/access": ALLOWED,
      "POST /api/phone/calls": { status: 503, body: { error: code } },
    });
    await t.settle();
    t.model.setNumber("+494055501987");
    await t.model.dial();
    expect([t.v().soon, t.v().issue?.kind]).toEqual([true, "soon"]);
    // A minute later the dialer is still refused: neither the clock nor a re-render ends it.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.v().soon).toBe(true);
    if (how === "wait") await vi.advanceTimersByTimeAsync(540_000);
    else {
      t.model.open();
      await t.settle();
    }
    expect([t.v().soon, t.v().reason, t.v().issue]).toEqual([false, "dial", null]);
  });
});
