// The views' live picture of the translation engine: the status snapshot, the
// server sessions, recent sentences and the words being spoken now, server
// readiness, push-to-talk, the room summary and a short log. Built from one
// read of get_state, the engine events and a 300 ms poll while it runs, with
// the start, stop and room-join actions.

import { NativeBridge, inShell } from "../../platform/bridge";
import { NativeEvents, type EngineEvent, type PttState, type Unlisten } from "../../platform/events";
import { uiTextOf } from "../../platform/i18n/locale";
import { createStore } from "../../platform/store";
import type { SalaJoin } from "../../platform/types";
import { isListedLanguage } from "./languages";
import {
  DEFAULT_READINESS,
  DEFAULT_ROOM_INFO,
  isObj,
  mergeReadiness,
  parseRoomInfo,
  parseSpeakerFilter,
  voicePreparing,
  voiceReadiness,
  type Readiness,
  type RoomInfo,
  type SpeakerFilter,
  type VoiceReadiness,
} from "./readiness";
import { IDLE_STATUS, isActive, readEngineStatus, type EngineStatusView } from "./status";

export const POLL_MS = 300;
export const SENTENCE_LIMIT = 60;
export const LOG_LIMIT = 80;
export const VOICE_WINDOW_MS = 8000;
export const LIVE_CLOSING_MS = 1200;
export const RESTART_PAUSE_MS = 600;

export type Lane = "out" | "in";
export type SessionDirection = "out" | "in" | "room";

export interface SessionView {
  direction: SessionDirection;
  state: string;
  detail: string;
  src: string;
  dst: string;
  voice: string;
  server: unknown;
  engines: unknown;
  passthrough: boolean;
  stage: string;
}

export type Sessions = Record<SessionDirection, SessionView | null>;

export interface Sentence {
  key: string;
  direction: Lane;
  seq: number;
  src: string;
  dst: string;
  reason: string;
  latency: Record<string, unknown>;
  spoken: boolean;
  at: number;
  srcLang?: string;
  mtPending?: boolean;
  voiceAt?: number;
  voiceUntil?: number;
}

export interface PartialLine {
  text: string;
  at: number;
}

export interface LiveLine {
  key: string;
  self: boolean;
  name: string;
  srcLang: string;
  text: string;
  closing: boolean;
}

export interface EngineSnapshot {
  state: EngineStatusView;
  sessions: Sessions;
  sentences: Sentence[];
  partials: Record<Lane, PartialLine | null>;
  ttsChars: Record<Lane, number>;
  logs: string[];
  lastError: string;
  ptt: { latched: boolean; tail: boolean };
  room: RoomInfo;
  voice: VoiceReadiness;
  readiness: Readiness;
  voicePrep: boolean;
  speakerFilter: SpeakerFilter | null;
  voiceUnrecognized: boolean;
  live: LiveLine | null;
  langSuggest: string;
  salaJoin: SalaJoin | null;
}

export interface EnginePort {
  inShell: boolean;
  getState(): Promise<unknown>;
  start(): Promise<unknown>;
  stop(): Promise<unknown>;
  startSala(join: SalaJoin): Promise<unknown>;
  onState(h: (s: unknown) => void): Promise<Unlisten>;
  onSession(h: (s: unknown) => void): Promise<Unlisten>;
  onEvent(h: (e: EngineEvent) => void): Promise<Unlisten>;
  onLog(h: (line: string) => void): Promise<Unlisten>;
  onAlert(h: (text: string | null) => void): Promise<Unlisten>;
  onPtt(h: (p: PttState) => void): Promise<Unlisten>;
  now(): number;
  /** The picture outside the application. */
  preview(): Partial<EngineSnapshot> | null;
}

const EMPTY_SESSIONS: Sessions = { out: null, in: null, room: null };
const NO_PARTIALS: Record<Lane, PartialLine | null> = { out: null, in: null };

export const ENGINE_ERROR_CODES = [
  "no_server",
  "not_configured",
  "unauthorized",
  "auth_required",
  "room_in_use",
  "org_blocked",
];

/** The text of a known engine error code, else the fallback text. */
export function engineErrorText(code: string | null | undefined, fallback: string): string {
  return code && ENGINE_ERROR_CODES.includes(code) ? uiTextOf(`engine.error.${code}`) : fallback;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function readSession(p: unknown): SessionView | null {
  if (!isObj(p)) return null;
  const d = p.direction;
  if (d !== "out" && d !== "in" && d !== "room") return null;
  return {
    direction: d,
    state: str(p.state),
    detail: str(p.detail),
    src: str(p.src),
    dst: str(p.dst),
    voice: str(p.voice),
    server: p.server ?? null,
    engines: p.engines ?? null,
    passthrough: p.passthrough === true,
    stage: str(p.stage),
  };
}

/** Two status records with the same fields and values (both read by readEngineStatus, so in one key order). */
function sameStatus(a: EngineStatusView, b: EngineStatusView): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

const clock = new Intl.DateTimeFormat("pt-BR", {
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hour12: false,
});

export function initialEngineSnapshot(): EngineSnapshot {
  return {
    state: IDLE_STATUS,
    sessions: EMPTY_SESSIONS,
    sentences: [],
    partials: NO_PARTIALS,
    ttsChars: { out: 0, in: 0 },
    logs: [],
    lastError: "",
    ptt: { latched: false, tail: false },
    room: DEFAULT_ROOM_INFO,
    voice: "ready",
    readiness: DEFAULT_READINESS,
    voicePrep: false,
    speakerFilter: null,
    voiceUnrecognized: false,
    live: null,
    langSuggest: "",
    salaJoin: null,
  };
}

export class EngineStore {
  // Its first view attaches it to the native side, its last detaches it.
  private readonly store = createStore(initialEngineSnapshot(), {
    start: () => {
      this.attach();
      return () => this.detach();
    },
  });
  private unlisten: Promise<Unlisten>[] = [];
  private running = false;
  private poll: ReturnType<typeof setInterval> | null = null;
  private tailTimer: ReturnType<typeof setTimeout> | null = null;
  private liveTimer: ReturnType<typeof setTimeout> | null = null;
  /** Codes already offered on this page; only listed codes enter, so it stays small. */
  private suggested = new Set<string>();

  constructor(private readonly port: EnginePort) {
    if (!port.inShell) {
      const p = port.preview();
      if (p) this.set(p);
    }
  }

  getSnapshot = this.store.getSnapshot;
  subscribe = this.store.subscribe;

  private get snap(): EngineSnapshot {
    return this.store.getSnapshot();
  }

  private set(change: Partial<EngineSnapshot>): void {
    this.store.set((s) => ({ ...s, ...change }));
  }

  private log(line: string): void {
    const stamped = `${clock.format(new Date(this.port.now()))} ${line}`;
    this.set({ logs: [stamped, ...this.snap.logs].slice(0, LOG_LIMIT) });
  }

  /** Reads the state and subscribes; while anything on the page shows the picture. */
  attach(): void {
    if (this.running || !this.port.inShell) return;
    this.running = true;
    this.port.getState().then(
      (s) => {
        this.setStatus(s);
        if (this.running) this.takeSessions(s);
      },
      () => {},
    );
    const p = this.port;
    this.unlisten = [
      p.onState((s) => this.onState(s)),
      p.onSession((s) => this.onSession(s)),
      p.onEvent((e) => this.onEvent(e)),
      p.onLog((line) => this.log(String(line))),
      p.onAlert((text) => this.log(text ? `alerta: ${text}` : "alerta encerrado")),
      p.onPtt((x) => this.onPtt(x)),
    ];
  }

  detach(): void {
    if (!this.running) return;
    this.running = false;
    for (const u of this.unlisten)
      u.then(
        (f) => f(),
        () => {},
      );
    this.unlisten = [];
    this.stopPoll();
    for (const t of [this.tailTimer, this.liveTimer]) if (t !== null) clearTimeout(t);
    this.tailTimer = this.liveTimer = null;
  }

  private stopPoll(): void {
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
  }

  /**
   * A new snapshot from an answer or the poll: only the status changes. An
   * answer equal to the status held keeps it (and the snapshot) as they are,
   * so a poll that finds nothing new re-renders nothing.
   */
  private setStatus(payload: unknown): void {
    const read = readEngineStatus(payload);
    const state = sameStatus(this.snap.state, read) ? this.snap.state : read;
    if (state !== this.snap.state) this.set({ state });
    this.followPoll(state);
  }

  // "stopping" is polled too: the stop's answer ("stopping") can arrive after
  // the event that reported the run's end, and nothing else would correct it.
  private followPoll(state: EngineStatusView): void {
    if ((isActive(state) || state.status === "stopping") && this.running) {
      this.poll ??= setInterval(() => {
        this.port.getState().then(
          (s) => {
            if (this.running) this.setStatus(s);
          },
          () => {},
        );
      }, POLL_MS);
    } else {
      this.stopPoll();
    }
  }

  private onState(payload: unknown): void {
    const state = readEngineStatus(payload);
    const change: Partial<EngineSnapshot> = { state };
    if (state.status === "error" && (state.error || state.errorCode)) {
      change.lastError = engineErrorText(state.errorCode, state.error || state.errorCode);
    }
    if (state.status === "starting" || state.status === "idle") {
      change.readiness = DEFAULT_READINESS;
      change.voicePrep = false;
      change.voiceUnrecognized = false;
    }
    if (state.status === "idle") {
      change.speakerFilter = null;
      change.sessions = EMPTY_SESSIONS;
      change.ptt = { latched: false, tail: false };
      change.room = DEFAULT_ROOM_INFO;
      change.voice = "ready";
      if (this.tailTimer !== null) clearTimeout(this.tailTimer);
      this.tailTimer = null;
    }
    // The native side repeats "running" on each alert, microphone reopen and
    // room change: only a run that starts clears what the last one showed.
    if (state.status === "running" && this.snap.state.status !== "running") {
      change.lastError = "";
      change.partials = NO_PARTIALS;
      change.ttsChars = { out: 0, in: 0 };
    }
    this.set(change);
    this.followPoll(state);
    if (change.partials) this.refreshLive();
  }

  /**
   * The lanes' last statuses from the first read: lanes that connected before
   * this page listened sent their news as events it never heard. A lane heard
   * from since then keeps its newer status.
   */
  private takeSessions(payload: unknown): void {
    const sessions = isObj(payload) ? payload.sessions : null;
    if (!isObj(sessions)) return;
    for (const dir of ["out", "in", "room"] as const) {
      const s = sessions[dir];
      if (!this.snap.sessions[dir] && isObj(s) && s.direction === dir) this.onSession(s);
    }
  }

  private onSession(payload: unknown): void {
    const s = readSession(payload);
    if (!s) return;
    this.set({ sessions: { ...this.snap.sessions, [s.direction]: s } });
    if (s.state === "ready") {
      const change: Partial<EngineSnapshot> = { voice: voiceReadiness({ server: s.server }) ?? "ready" };
      if (s.direction !== "room")
        change.readiness = mergeReadiness(this.snap.readiness, { engines: s.engines, stage: s.stage });
      this.set(change);
      this.log(`[${s.direction}] conectado ${s.src}→${s.dst}${s.voice ? ` voz=${s.voice}` : ""}`);
      this.refreshLive();
    } else if (s.state === "error" || s.state === "reconnecting") {
      this.log(`[${s.direction}] ${s.state}: ${s.detail}`);
    }
  }

  private onPtt(p: PttState): void {
    if (this.tailTimer !== null) clearTimeout(this.tailTimer);
    this.tailTimer = null;
    const latched = isObj(p) && p.latched === true;
    const releaseMs = isObj(p) ? (num(p.releaseMs) ?? 0) : 0;
    if (latched) {
      this.set({ ptt: { latched: true, tail: false } });
      return;
    }
    this.set({ ptt: { latched: false, tail: releaseMs > 0 } });
    if (releaseMs > 0) {
      this.tailTimer = setTimeout(() => {
        this.tailTimer = null;
        this.set({ ptt: { latched: false, tail: false } });
      }, releaseMs);
    }
  }

  private onEvent(payload: EngineEvent): void {
    if (!isObj(payload)) return;
    const direction = str(payload.direction);
    const ev = payload.event as unknown;
    if (!isObj(ev)) return;
    const type = str(ev.type);
    const change: Partial<EngineSnapshot> = {};
    const v = voiceReadiness(ev);
    if (v) change.voice = v;
    const own = this.snap.state.sala?.participantId ?? null;
    const prep = voicePreparing(this.snap.voicePrep, ev, direction, typeof own === "string" ? own : null);
    if (prep !== this.snap.voicePrep) change.voicePrep = prep;
    const filterLane = direction === "out" || direction === "room";
    if (type === "ticket" && filterLane) {
      const f = parseSpeakerFilter(ev.speaker_filter);
      if (f) change.speakerFilter = f;
    }
    if (type === "speaker_filter" && filterLane) change.voiceUnrecognized = ev.state === "unrecognized";
    if (type === "status") change.readiness = mergeReadiness(this.snap.readiness, ev);
    if (type === "lang_suggest" && isListedLanguage(ev.speaks) && !this.suggested.has(ev.speaks)) {
      this.suggested.add(ev.speaks);
      change.langSuggest = ev.speaks;
    }
    if (Object.keys(change).length) this.set(change);
    if (direction !== "out" && direction !== "in") return;
    this.onLaneEvent(direction, type, ev);
  }

  private onLaneEvent(dir: Lane, type: string, ev: Record<string, unknown>): void {
    const now = this.port.now();
    switch (type) {
      case "partial": {
        const text = str(ev.text);
        const old = this.snap.partials[dir];
        if (old && old.text === text) return;
        this.set({ partials: { ...this.snap.partials, [dir]: { text, at: now } } });
        this.refreshLive();
        return;
      }
      case "sentence": {
        const seq = num(ev.seq) ?? 0;
        const key = `${dir}-${seq}`;
        const older = this.snap.sentences.find((s) => s.key === key);
        const latency = isObj(ev.latency) ? ev.latency : {};
        const s: Sentence = {
          key,
          direction: dir,
          seq,
          src: str(ev.src),
          dst: str(ev.dst),
          reason: str(ev.reason),
          latency: { ...older?.latency, ...latency },
          spoken: older?.spoken ?? false,
          at: now,
        };
        if (typeof ev.src_lang === "string") s.srcLang = ev.src_lang;
        if (ev.mt_pending === true) s.mtPending = true;
        if (older?.voiceAt !== undefined) s.voiceAt = older.voiceAt;
        if (older?.voiceUntil !== undefined) s.voiceUntil = older.voiceUntil;
        this.set({
          partials: { ...this.snap.partials, [dir]: null },
          sentences: [s, ...this.snap.sentences.filter((x) => x.key !== key)].slice(0, SENTENCE_LIMIT),
        });
        this.refreshLive();
        return;
      }
      case "audio_start":
      case "audio_end": {
        const key = `${dir}-${num(ev.seq) ?? 0}`;
        const sentences = this.snap.sentences.map((s) => {
          if (s.key !== key) return s;
          if (type === "audio_start") return { ...s, voiceAt: now, voiceUntil: now + VOICE_WINDOW_MS };
          const start = s.voiceAt ?? now;
          const dur = num(ev.duration_s) ?? 0;
          return {
            ...s,
            spoken: true,
            voiceUntil: Math.max(now, start + dur * 1000),
            latency: { ...s.latency, ...(isObj(ev.latency) ? ev.latency : {}) },
          };
        });
        this.set({ sentences });
        return;
      }
      case "stats": {
        const n = num(ev.tts_chars);
        if (n !== null) this.set({ ttsChars: { ...this.snap.ttsChars, [dir]: n } });
        return;
      }
      case "error": {
        const stage = str(ev.stage);
        const line = `[${dir}] erro${stage ? ` (${stage})` : ""}: ${str(ev.message)}`;
        this.log(line);
        if (ev.seq === undefined || ev.seq === null) this.set({ lastError: line });
        return;
      }
      case "room":
        this.set({ room: parseRoomInfo(ev) });
        return;
      case "flushed":
      case "bye":
        this.log(`[${dir}] ${type}`);
        return;
    }
  }

  /** Recomputes the live line and schedules the moment it starts closing. */
  private refreshLive(): void {
    if (this.liveTimer !== null) clearTimeout(this.liveTimer);
    this.liveTimer = null;
    const { partials, sessions } = this.snap;
    const has = (d: Lane) => (partials[d]?.text ?? "") !== "";
    let dir: Lane | null = null;
    if (has("out") && has("in")) dir = partials.in!.at > partials.out!.at ? "in" : "out";
    else if (has("out")) dir = "out";
    else if (has("in")) dir = "in";
    if (!dir) {
      if (this.snap.live !== null) this.set({ live: null });
      return;
    }
    const p = partials[dir]!;
    const age = this.port.now() - p.at;
    const closing = this.port.inShell && age >= LIVE_CLOSING_MS;
    this.set({
      live: {
        key: `live-${dir}`,
        self: dir === "out",
        name: "",
        srcLang: sessions[dir]?.src || (dir === "out" ? "pt" : "en"),
        text: p.text,
        closing,
      },
    });
    if (!closing && this.port.inShell) {
      this.liveTimer = setTimeout(() => this.refreshLive(), LIVE_CLOSING_MS - age + 20);
    }
  }

  // ---- actions -------------------------------------------------------------

  startSala = async (join: SalaJoin): Promise<void> => {
    this.set({ salaJoin: join, lastError: "" });
    try {
      this.setStatus(await this.port.startSala(join));
    } catch (e) {
      this.set({ lastError: String(e) });
      this.log(`não foi possível entrar na Sala: ${String(e)}`);
    }
  };

  start = async (): Promise<void> => {
    this.set({ lastError: "" });
    if (this.snap.salaJoin) return this.startSala(this.snap.salaJoin);
    try {
      this.setStatus(await this.port.start());
    } catch (e) {
      this.set({ lastError: String(e) });
      this.log(`não foi possível ligar: ${String(e)}`);
    }
  };

  /** A failed stop reaches the caller. */
  stop = async (): Promise<void> => {
    this.setStatus(await this.port.stop());
  };

  leaveSala = async (): Promise<void> => {
    this.set({ salaJoin: null });
    await this.stop();
  };

  toggle = async (): Promise<void> => {
    if (isActive(this.snap.state)) {
      await (this.snap.salaJoin ? this.leaveSala() : this.stop());
      return;
    }
    this.set({ salaJoin: null });
    await this.start();
  };

  restart = async (): Promise<void> => {
    await this.stop();
    await new Promise((r) => setTimeout(r, RESTART_PAUSE_MS));
    await this.start();
  };

  clearLog = (): void => this.set({ logs: [] });

  /** Drops what the last conversation said and was saying (the account it was said under has gone). */
  forgetConversation = (): void => {
    this.set({ sentences: [], partials: NO_PARTIALS, ttsChars: { out: 0, in: 0 } });
    this.refreshLive();
  };

  dismissLangSuggest = (): void => this.set({ langSuggest: "" });
}

export function shellEnginePort(preview: () => Partial<EngineSnapshot> | null): EnginePort {
  return {
    inShell,
    getState: () => NativeBridge.getState(),
    start: () => NativeBridge.start(),
    stop: () => NativeBridge.stop(),
    startSala: (join) => NativeBridge.startSala(join),
    onState: (h) => NativeEvents.onState(h),
    onSession: (h) => NativeEvents.onSession(h),
    onEvent: (h) => NativeEvents.onEvent(h),
    onLog: (h) => NativeEvents.onLog(h),
    onAlert: (h) => NativeEvents.onAlert(h),
    onPtt: (h) => NativeEvents.onPtt(h),
    now: () => Date.now(),
    preview,
  };
}
