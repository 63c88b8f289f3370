import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EngineStore, engineErrorText, type EnginePort } from "../../../../src/features/engine/engineStore";
import { previewEngine } from "../../../../src/features/engine/preview";
import type { EngineEvent, PttState } from "../../../../src/platform/events";

type Handler = (p: unknown) => void;

/** The native side as the store sees it; the test fires events and settles answers. */
class FakeEngine {
  handlers = new Map<string, Handler>();
  calls: string[] = [];
  state: Record<string, unknown> = { status: "idle" };
  startError: string | null = null;
  now = 0;
  port(inShell = true): EnginePort {
    const on = (name: string) => (h: Handler) => {
      this.handlers.set(name, h);
      return Promise.resolve(() => void this.handlers.delete(name));
    };
    return {
      inShell,
      getState: async () => {
        this.calls.push("get_state");
        return structuredClone(this.state);
      },
      start: async () => {
        this.calls.push("start_translation");
        if (this.startError) throw this.startError;
        this.state = { status: "starting" };
        return structuredClone(this.state);
      },
      stop: async () => {
        this.calls.push("stop_translation");
        this.state = { status: "idle" };
        return { status: "idle" };
      },
      startSala: async (join) => {
        this.calls.push(`start_sala ${join.room}`);
        if (this.startError) throw this.startError;
        return { status: "starting" };
      },
      onState: on("state"),
      onSession: on("session"),
      onEvent: on("event") as EnginePort["onEvent"],
      onLog: on("log") as EnginePort["onLog"],
      onAlert: on("alert") as EnginePort["onAlert"],
      onPtt: on("ptt") as EnginePort["onPtt"],
      now: () => Date.now(),
      preview: () => previewEngine("?engine=running&room=abc!def&listeners=150"),
    };
  }
  fire(name: string, payload: unknown) {
    this.handlers.get(name)!(payload);
  }
  event(direction: EngineEvent["direction"], event: Record<string, unknown>) {
    this.fire("event", { direction, event });
  }
}

let native: FakeEngine;
let store: EngineStore;
const snap = () => store.getSnapshot();

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 10, 9, 5, 7));
  native = new FakeEngine();
  store = new EngineStore(native.port());
  store.subscribe(() => {});
  await vi.advanceTimersByTimeAsync(0);
});
afterEach(() => {
  store.detach();
  vi.useRealTimers();
});

describe("status, poll and last error", () => {
  it("reads get_state once, polls every 300 ms while starting or running, stops when idle", async () => {
    expect(native.calls).toEqual(["get_state"]);
    native.state = { status: "running" };
    native.fire("state", { status: "starting" });
    await vi.advanceTimersByTimeAsync(900);
    expect(native.calls.filter((c) => c === "get_state")).toHaveLength(4);
    expect(snap().state.status).toBe("running");
    native.state = { status: "idle" };
    native.fire("state", { status: "idle" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(native.calls.filter((c) => c === "get_state")).toHaveLength(4);
  });

  it("a poll answer equal to the held status keeps the snapshot and tells no one; a changed field does", async () => {
    native.state = { status: "running", micDb: -30, warnings: ["w"] };
    native.fire("state", { status: "running" });
    await vi.advanceTimersByTimeAsync(300);
    const held = snap();
    const heard = vi.fn();
    const unsubscribe = store.subscribe(heard);
    await vi.advanceTimersByTimeAsync(900);
    expect(native.calls.filter((c) => c === "get_state").length).toBeGreaterThanOrEqual(4);
    expect(heard).not.toHaveBeenCalled();
    expect(snap()).toBe(held);
    native.state = { status: "running", micDb: -29, warnings: ["w"] };
    await vi.advanceTimersByTimeAsync(300);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(snap().state.micDb).toBe(-29);
    unsubscribe();
  });

  it.each<[string, Record<string, unknown>, string]>([
    [
      "a known code shows its text",
      { status: "error", errorCode: "no_server", error: "ticket 503" },
      "No translation server available right now. Try again in a moment.",
    ],
    [
      "auth_required is known too",
      { status: "error", errorCode: "auth_required", error: "" },
      "Your session expired. Sign in again (Settings › Account).",
    ],
    [
      "an unknown code shows the error text",
      { status: "error", errorCode: "room_ended", error: "the room ended" },
      "the room ended",
    ],
    ["no code shows the error text", { status: "error", error: "sem microfone" }, "sem microfone"],
  ])("starting → running → error: %s", (_n, err, want) => {
    native.fire("state", { status: "starting" });
    native.fire("state", { status: "running" });
    expect(snap().lastError).toBe("");
    native.fire("state", err);
    expect(snap().lastError).toBe(want);
    expect(snap().state.status).toBe("error");
  });

  it("running clears the last error, partials and voice characters; idle resets sessions, ptt, room and voice", () => {
    native.fire("state", { status: "error", error: "x" });
    native.event("out", { type: "partial", text: "olá" });
    native.event("in", { type: "stats", tts_chars: 40 });
    native.fire("state", { status: "running" });
    expect(snap()).toMatchObject({
      lastError: "",
      partials: { out: null, in: null },
      ttsChars: { out: 0, in: 0 },
      live: null,
    });
    native.fire("session", { direction: "out", state: "ready", src: "pt", dst: "en", voice: "" });
    native.fire("ptt", { latched: true, releaseMs: 800 });
    native.event("out", { type: "room", listeners: 2, names: [] });
    native.event("out", { type: "status", voice: "warming" });
    native.event("out", { type: "ticket", speaker_filter: { shown: true, on: true } });
    native.fire("state", { status: "idle" });
    expect(snap()).toMatchObject({
      sessions: { out: null, in: null, room: null },
      ptt: { latched: false, tail: false },
      room: { listeners: 0, langs: [], names: [], visibility: "" },
      voice: "ready",
      speakerFilter: null,
      readiness: { known: false, stage: "connecting" },
    });
  });

  it("a payload without fields reads them from the idle picture", () => {
    native.fire("state", { status: "running", micDb: null, room: 5 });
    expect(snap().state).toMatchObject({ status: "running", micDb: -90, room: "", warnings: [] });
  });
});

describe("sessions, log and alerts", () => {
  it("logs connections and failures with the local time, newest first, at most 80", () => {
    native.fire("session", {
      direction: "out",
      state: "ready",
      src: "pt",
      dst: "en",
      voice: "v1",
      server: { features: { tts_ready: false } },
      stage: "text_ready",
      engines: { stt: "ready" },
    });
    native.fire("session", { direction: "in", state: "reconnecting", detail: "blocked:tls:x.test" });
    native.fire("alert", null);
    native.fire("alert", "mic sounds wrong");
    expect(snap().logs.slice(0, 4)).toEqual([
      "09:05:07 alerta: mic sounds wrong",
      "09:05:07 alerta encerrado",
      "09:05:07 [in] reconnecting: blocked:tls:x.test",
      "09:05:07 [out] conectado pt→en voz=v1",
    ]);
    expect(snap().voice).toBe("warming");
    expect(snap().readiness).toMatchObject({ known: true, stage: "text_ready", stt: "ready" });
    for (let i = 0; i < 100; i++) native.fire("log", `l${i}`);
    expect(snap().logs).toHaveLength(80);
    expect(snap().logs[0]).toBe("09:05:07 l99");
    store.clearLog();
    expect(snap().logs).toEqual([]);
  });

  it("takes the lanes' statuses from the first read; a lane heard from meanwhile keeps its newer status", async () => {
    store.detach();
    const ready = { direction: "out", state: "ready", src: "pt", dst: "en", voice: "", server: null, stage: "ready" };
    native.state = {
      status: "running",
      sessions: { out: ready, in: { direction: "in", state: "connecting" }, room: null },
    };
    store = new EngineStore(native.port());
    store.subscribe(() => {});
    native.fire("session", { direction: "in", state: "ready", src: "en", dst: "pt" });
    await vi.advanceTimersByTimeAsync(0);
    expect(snap().sessions.out).toMatchObject({ state: "ready", dst: "en" });
    expect(snap().sessions.in).toMatchObject({ state: "ready", dst: "pt" });
    expect(snap().sessions.room).toBeNull();
    expect(snap().readiness).toMatchObject({ known: true, stage: "ready" });
    expect(snap().logs[0]).toBe("09:05:07 [out] conectado pt→en");
  });

  it("a room session does not merge readiness", () => {
    native.fire("session", { direction: "room", state: "ready", src: "pt", dst: "en", stage: "ready" });
    expect(snap().readiness.known).toBe(false);
  });
});

describe("push-to-talk", () => {
  it.each<[string, PttState[], number, boolean]>([
    ["released with no delay ends at once", [{ latched: false, releaseMs: 0 }], 0, false],
    ["a 500 ms release keeps the tail until then", [{ latched: false, releaseMs: 500 }], 499, true],
    ["...and not after", [{ latched: false, releaseMs: 500 }], 500, false],
    [
      "a newer press cancels the tail timer",
      [
        { latched: false, releaseMs: 500 },
        { latched: true, releaseMs: 500 },
      ],
      600,
      false,
    ],
  ])("%s", async (_n, events, wait, tail) => {
    for (const e of events) native.fire("ptt", e);
    await vi.advanceTimersByTimeAsync(wait);
    expect(snap().ptt.tail).toBe(tail);
  });

  it("latched holds the microphone open", () => {
    native.fire("ptt", { latched: true, releaseMs: 800 });
    expect(snap().ptt).toEqual({ latched: true, tail: false });
  });
});

describe("engine events", () => {
  it("a sentence with a listed key replaces it and moves it first; the 61st drops the oldest", () => {
    for (let i = 1; i <= 60; i++) native.event("out", { type: "sentence", seq: i, src: `s${i}`, dst: `d${i}` });
    native.event("out", {
      type: "sentence",
      seq: 5,
      src: "again",
      dst: "de novo",
      latency: { mt: 120 },
      src_lang: "pt",
      mt_pending: true,
    });
    expect(snap().sentences).toHaveLength(60);
    expect(snap().sentences[0]).toMatchObject({
      key: "out-5",
      src: "again",
      latency: { mt: 120 },
      srcLang: "pt",
      mtPending: true,
    });
    expect(snap().sentences.filter((s) => s.key === "out-5")).toHaveLength(1);
    native.event("in", { type: "sentence", seq: 1, src: "x", dst: "y" });
    expect(snap().sentences).toHaveLength(60);
    expect(snap().sentences.at(-1)!.key).toBe("out-2");
  });

  it("a repeated running state keeps the live line and the voice characters", () => {
    native.fire("state", { status: "running" });
    native.event("out", { type: "partial", text: "bom" });
    native.event("out", { type: "stats", tts_chars: 120 });
    native.fire("state", { status: "running", micReopened: true });
    expect(snap().partials.out).not.toBeNull();
    expect(snap().ttsChars.out).toBe(120);
  });

  it("voice start and end mark the sentence", async () => {
    native.event("in", { type: "sentence", seq: 3, src: "hi", dst: "oi" });
    const t0 = Date.now();
    native.event("in", { type: "audio_start", seq: 3 });
    expect(snap().sentences[0]).toMatchObject({ voiceAt: t0, voiceUntil: t0 + 8000, spoken: false });
    await vi.advanceTimersByTimeAsync(1000);
    native.event("in", { type: "audio_end", seq: 3, duration_s: 2.5, latency: { tts: 300 } });
    expect(snap().sentences[0]).toMatchObject({ spoken: true, voiceUntil: t0 + 2500, latency: { tts: 300 } });
    native.event("in", { type: "audio_end", seq: 3, duration_s: 0.2 });
    expect(snap().sentences[0]!.voiceUntil).toBe(t0 + 1000);
  });

  it("a sentence clears its direction's partial; stats count voice characters", () => {
    native.event("out", { type: "partial", text: "bom" });
    native.event("out", { type: "sentence", seq: 1, src: "bom dia", dst: "good morning" });
    native.event("out", { type: "stats", tts_chars: 120 });
    native.event("out", { type: "stats", tts_chars: "x" });
    expect(snap().partials.out).toBeNull();
    expect(snap().ttsChars.out).toBe(120);
  });

  it("an error without seq becomes the last error; with seq it is only logged", () => {
    native.event("out", { type: "error", stage: "mt", message: "timeout", seq: 4 });
    expect(snap().lastError).toBe("");
    native.event("in", { type: "error", message: "server closed" });
    expect(snap().lastError).toBe("[in] erro: server closed");
    expect(snap().logs.slice(0, 2)).toEqual(["09:05:07 [in] erro: server closed", "09:05:07 [out] erro (mt): timeout"]);
    native.event("out", { type: "bye" });
    expect(snap().logs[0]).toBe("09:05:07 [out] bye");
  });

  it("the same language suggestion comes once per page, and not again after dismissing it", () => {
    native.event("out", { type: "lang_suggest", speaks: "es" });
    expect(snap().langSuggest).toBe("es");
    store.dismissLangSuggest();
    native.event("out", { type: "lang_suggest", speaks: "es" });
    expect(snap().langSuggest).toBe("");
    native.event("out", { type: "lang_suggest", speaks: "klingon" });
    expect(snap().langSuggest).toBe("");
  });

  it("speaker filter, voice-not-recognised and preparation follow the out and room lanes only", () => {
    native.event("in", { type: "speaker_filter", state: "unrecognized" });
    expect(snap().voiceUnrecognized).toBe(false);
    native.event("room", { type: "speaker_filter", state: "unrecognized" });
    expect(snap().voiceUnrecognized).toBe(true);
    native.event("out", {
      type: "ticket",
      speaker_filter: { shown: true, on: true, enrolled: 1, mode: "drop" },
      voice: { state: "preparing" },
    });
    expect(snap()).toMatchObject({
      speakerFilter: { shown: true, on: true, enrolled: false, mode: "drop" },
      voicePrep: true,
    });
    native.event("in", { type: "voice_state", participant: "p", state: "ready" });
    expect(snap().voicePrep).toBe(true);
    native.event("out", { type: "voice_state", state: "ready" });
    expect(snap().voicePrep).toBe(false);
  });

  it("room summaries come from the lanes' room messages; room-lane messages stop before the lane handling", () => {
    native.event("out", {
      type: "room",
      listeners: 3.7,
      names: [{ name: "Ana", lang: "PT" }, "junk"],
      visibility: "public",
    });
    expect(snap().room).toEqual({
      listeners: 3,
      langs: ["pt"],
      names: [{ name: "Ana", lang: "pt" }],
      visibility: "public",
    });
    native.event("room", { type: "partial", text: "x" });
    expect(snap().partials.out).toBeNull();
  });

  it("the live line shows the latest partial and starts closing 1200 ms after it last changed", async () => {
    native.fire("session", { direction: "in", state: "ready", src: "fr", dst: "pt" });
    native.event("out", { type: "partial", text: "olá" });
    await vi.advanceTimersByTimeAsync(100);
    native.event("in", { type: "partial", text: "bonjour" });
    expect(snap().live).toEqual({
      key: "live-in",
      self: false,
      name: "",
      srcLang: "fr",
      text: "bonjour",
      closing: false,
    });
    await vi.advanceTimersByTimeAsync(500);
    // An unchanged text does not restart the clock: closing 1200 ms after 100 (re-rendered 20 ms later).
    native.event("in", { type: "partial", text: "bonjour" });
    await vi.advanceTimersByTimeAsync(719);
    expect(snap().live!.closing).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(snap().live!.closing).toBe(true);
    native.event("in", { type: "sentence", seq: 1, src: "bonjour", dst: "bom dia" });
    expect(snap().live).toMatchObject({ key: "live-out", srcLang: "pt", closing: true });
  });
});

describe("actions", () => {
  it("start failure sets the last error and logs it in Portuguese", async () => {
    native.startError = "sem microfone";
    await store.start();
    expect(snap().lastError).toBe("sem microfone");
    expect(snap().logs[0]).toBe("09:05:07 não foi possível ligar: sem microfone");
  });

  it("a remembered room join is started again by start; toggle leaves it", async () => {
    const join = {
      room: "abc-defg-hij",
      speaks: "pt",
      hears: "en",
      displayName: "Ana",
      role: "participant",
      callVoice: "auto",
      owner: false,
    } as const;
    native.startError = "invalid_room";
    await store.startSala({ ...join });
    expect(snap()).toMatchObject({ lastError: "invalid_room", salaJoin: join });
    expect(snap().logs[0]).toBe("09:05:07 não foi possível entrar na Sala: invalid_room");
    native.startError = null;
    await store.start();
    expect(native.calls.at(-1)).toBe("start_sala abc-defg-hij");
    expect(snap().state.status).toBe("starting");
    await store.toggle();
    expect(native.calls.at(-1)).toBe("stop_translation");
    expect(snap().salaJoin).toBeNull();
    await store.toggle();
    expect(native.calls.at(-1)).toBe("start_translation");
  });

  it("restart stops, waits 600 ms, then starts", async () => {
    const done = store.restart();
    await vi.advanceTimersByTimeAsync(599);
    expect(native.calls.filter((c) => c !== "get_state")).toEqual(["stop_translation"]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(native.calls.filter((c) => c !== "get_state")).toEqual(["stop_translation", "start_translation"]);
  });

  it('a stop answered "stopping" after the idle event reads the state again until the run has ended', async () => {
    const s = new EngineStore({
      ...native.port(),
      stop: async () => {
        native.state = { status: "idle" };
        native.fire("state", { status: "idle" });
        return { status: "stopping" };
      },
    });
    s.subscribe(() => {});
    native.fire("state", { status: "running" });
    await s.stop();
    expect(s.getSnapshot().state.status).toBe("stopping");
    await vi.advanceTimersByTimeAsync(300);
    expect(s.getSnapshot().state.status).toBe("idle");
    const polls = native.calls.length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(native.calls.length).toBe(polls);
    s.detach();
  });

  it("a failed stop reaches the caller", async () => {
    const port = native.port();
    const s = new EngineStore({ ...port, stop: () => Promise.reject("not_running") });
    await expect(s.stop()).rejects.toBe("not_running");
  });

  it("detaching ends the subscriptions and the poll", async () => {
    native.fire("state", { status: "running" });
    store.detach();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.handlers.size).toBe(0);
    const before = native.calls.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(native.calls.length).toBe(before);
  });
});

describe("outside the application", () => {
  it("subscribes to nothing and shows the preview picture from the address", async () => {
    const n = new FakeEngine();
    const s = new EngineStore(n.port(false));
    s.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(1000);
    expect(n.calls).toEqual([]);
    expect(n.handlers.size).toBe(0);
    expect(s.getSnapshot().state).toMatchObject({ status: "running", room: "abcdef", listeners: 99 });
    expect(s.getSnapshot().sessions.out).toMatchObject({ state: "ready", src: "pt", dst: "en" });
  });

  it.each<[string, object]>([
    ["?engine=passthrough", { state: { status: "running", passthrough: true } }],
    ["?engine=connecting", { sessions: { out: { state: "connecting" } } }],
    ["?mic=silent&meter=low", { state: { micIssue: { kind: "silent" }, micDb: -46 } }],
    ["?micq=poor&echo=speaker", { state: { micQuality: { level: "poor" }, micPoor: true, speakerEcho: true } }],
    ["?stage=text_ready&voice=down", { readiness: { known: true, stage: "text_ready", voice: "down" } }],
    ["?voice=unrecognized", { voiceUnrecognized: true }],
    ["?say=&frame=closing", { live: { closing: true, self: true } }],
  ])("preview %s", (search, want) => {
    expect(previewEngine(search)).toMatchObject(want);
  });
});

it("engineErrorText falls back for unknown codes", () => {
  expect(engineErrorText("room_in_use", "x")).toMatch(/another account/);
  expect(engineErrorText("nope", "fallback")).toBe("fallback");
  expect(engineErrorText("", "fallback")).toBe("fallback");
});
