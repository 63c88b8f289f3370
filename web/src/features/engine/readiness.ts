// Pure rules that read the translation server's messages: how ready its stages
// are, how far a voice is prepared, the speaker filter and the room summary.

type Obj = Record<string, unknown>;

export const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

export type StageName = "connecting" | "text_ready" | "ready";
export type EngineLevel = "starting" | "ready" | "down";

export interface Readiness {
  known: boolean;
  stage: StageName;
  stt: EngineLevel;
  mt: EngineLevel;
  voice: EngineLevel;
}

export const DEFAULT_READINESS: Readonly<Readiness> = Object.freeze({
  known: false,
  stage: "connecting",
  stt: "starting",
  mt: "starting",
  voice: "starting",
});

export type VoiceReadiness = "warming" | "ready";

const STAGES = new Set(["connecting", "text_ready", "ready"]);
const LEVELS = new Set(["ready", "starting", "down"]);

const fromTtsReady = (v: unknown): VoiceReadiness | null => (v === true ? "ready" : v === false ? "warming" : null);

export function voiceReadiness(msg: unknown): VoiceReadiness | null {
  if (!isObj(msg)) return null;
  if (msg.type === "status" && (msg.voice === "warming" || msg.voice === "ready")) return msg.voice;
  const direct = fromTtsReady(msg.tts_ready);
  if (direct) return direct;
  const server = msg.server;
  if (isObj(server) && isObj(server.features)) {
    const r = fromTtsReady(server.features.tts_ready);
    if (r) return r;
  }
  if (isObj(msg.features)) return fromTtsReady(msg.features.tts_ready);
  return null;
}

export function parseReadiness(msg: unknown): Partial<Readiness> | null {
  if (!isObj(msg)) return null;
  const found: Partial<Readiness> = {};
  let any = false;
  if (typeof msg.stage === "string" && STAGES.has(msg.stage)) {
    found.stage = msg.stage as StageName;
    found.known = true;
    any = true;
  }
  const engines = msg.engines;
  if (isObj(engines)) {
    for (const k of ["stt", "mt", "voice"] as const) {
      const v = engines[k];
      if (typeof v === "string" && LEVELS.has(v)) {
        found[k] = v as EngineLevel;
        any = true;
      }
    }
  }
  if (msg.type === "status") {
    const eng = msg.engine;
    const st = msg.state;
    if ((eng === "stt" || eng === "mt" || eng === "voice") && typeof st === "string" && LEVELS.has(st)) {
      found[eng] = st as EngineLevel;
      any = true;
    }
  }
  return any ? found : null;
}

export function mergeReadiness(r: Readiness, msg: unknown): Readiness {
  const found = parseReadiness(msg);
  return found ? { ...r, ...found } : r;
}

export type BarEngineState = "off" | "live" | "connecting" | "voice";

export function barEngineState(p: {
  running: boolean;
  passthrough: boolean;
  connected: boolean;
  readiness: Readiness;
  voice: VoiceReadiness;
}): BarEngineState {
  if (!p.running) return "off";
  if (p.passthrough) return "live";
  if (!p.connected) return "connecting";
  if (p.readiness.known) {
    if (p.readiness.stage === "connecting") return "connecting";
    return p.readiness.stage === "text_ready" ? "voice" : "live";
  }
  return p.voice === "warming" ? "voice" : "live";
}

export type PrepStep = "ready" | "down" | "wait";

export function prepSteps(
  r: Readiness,
  connected: boolean,
  voice: VoiceReadiness,
): { stt: PrepStep; mt: PrepStep; voice: PrepStep } {
  if (r.known) {
    const m = (l: EngineLevel): PrepStep => (l === "starting" ? "wait" : l);
    return { stt: m(r.stt), mt: m(r.mt), voice: m(r.voice) };
  }
  const base: PrepStep = connected ? "ready" : "wait";
  return { stt: base, mt: base, voice: connected && voice === "ready" ? "ready" : "wait" };
}

export type VoiceStateName = "generic" | "capturing" | "cloning" | "ready" | "preparing";
export const VOICE_STATES: readonly VoiceStateName[] = ["generic", "capturing", "cloning", "ready", "preparing"];

export interface VoiceState {
  state: VoiceStateName;
  progressS: number;
  needS: number;
}

const nonNeg = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null);

export function parseVoiceState(msg: unknown): { participant: string; voice: VoiceState } | null {
  if (!isObj(msg) || msg.type !== "voice_state") return null;
  const state = msg.state;
  if (typeof state !== "string" || !(VOICE_STATES as readonly string[]).includes(state)) return null;
  const s = state as VoiceStateName;
  const need = nonNeg(msg.need_s);
  return {
    participant: str(msg.participant),
    voice: { state: s, progressS: nonNeg(msg.progress_s) ?? 0, needS: need ?? (s === "capturing" ? 30 : 0) },
  };
}

export function voiceStateProgress(v: VoiceState | null | undefined): number {
  if (!v || v.state !== "capturing" || !(v.needS > 0)) return 0;
  return Math.min(1, Math.max(0, v.progressS / v.needS));
}

export function voicePreparing(
  flag: boolean,
  msg: unknown,
  direction: string,
  ownParticipant: string | null | undefined,
): boolean {
  if (!isObj(msg)) return flag;
  if (msg.type === "ticket") {
    const st = isObj(msg.voice) ? msg.voice.state : undefined;
    if (st === "preparing") return true;
    if (st === "ready" || st === "none") return false;
    return flag;
  }
  if (direction !== "out" && direction !== "room") return flag;
  if (msg.type === "voice_state") {
    if (direction === "room" && (!ownParticipant || msg.participant !== ownParticipant)) return flag;
    return msg.state === "preparing";
  }
  return flag;
}

export interface SpeakerFilter {
  shown: boolean;
  on: boolean;
  enrolled: boolean;
  mode: "log" | "drop" | "off";
}

export function parseSpeakerFilter(v: unknown): SpeakerFilter | null {
  if (!isObj(v) || typeof v.shown !== "boolean" || typeof v.on !== "boolean") return null;
  return {
    shown: v.shown,
    on: v.on,
    enrolled: v.enrolled === true,
    mode: v.mode === "log" || v.mode === "drop" ? v.mode : "off",
  };
}

export interface RoomInfo {
  listeners: number;
  langs: string[];
  names: { name: string; lang: string }[];
  visibility: "private" | "public" | "";
}

export const DEFAULT_ROOM_INFO: Readonly<RoomInfo> = Object.freeze({
  listeners: 0,
  langs: [],
  names: [],
  visibility: "",
});

export function parseRoomInfo(msg: unknown): RoomInfo {
  const m = isObj(msg) ? msg : {};
  const names = Array.isArray(m.names)
    ? m.names.filter(isObj).map((n) => ({ name: str(n.name).slice(0, 80), lang: str(n.lang).toLowerCase() }))
    : [];
  let langs: string[];
  if (Array.isArray(m.langs)) {
    langs = m.langs.filter((l): l is string => typeof l === "string").map((l) => l.toLowerCase());
  } else {
    langs = [];
    for (const n of names) if (n.lang && !langs.includes(n.lang)) langs.push(n.lang);
  }
  const raw = typeof m.listeners === "number" && Number.isFinite(m.listeners) ? m.listeners : names.length;
  const visibility = m.visibility === "private" || m.visibility === "public" ? m.visibility : "";
  return { listeners: Math.max(0, Math.floor(raw)), langs, names, visibility };
}
