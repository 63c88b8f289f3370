// The engine picture of a page opened in an ordinary browser for design
// previews, chosen by the page address's parameters. Nothing is subscribed.

import type { EngineSnapshot, Sentence, SessionView } from "./engineStore";
import type { Readiness } from "./readiness";
import { IDLE_STATUS, type EngineStatusView, type MicQualityReading } from "./status";

const session = (direction: "out" | "in", state: string, src: string, dst: string): SessionView => ({
  direction,
  state,
  detail: "",
  src,
  dst,
  voice: "",
  server: null,
  engines: null,
  passthrough: false,
  stage: "",
});

const LEVELS = new Set(["starting", "ready", "down"]);
const level = (v: string | null) => (v && LEVELS.has(v) ? (v as Readiness["stt"]) : "ready");

const SAMPLES: [string, string][] = [
  ["Bom dia a todos, obrigado por entrarem.", "Good morning everyone, thanks for joining."],
  ["Vamos começar pela agenda de hoje.", "Let's start with today's agenda."],
  ["Alguém tem alguma pergunta antes?", "Does anyone have a question first?"],
];

export function previewEngine(search: string, now = Date.now()): Partial<EngineSnapshot> | null {
  const q = new URLSearchParams(search);
  const engine = q.get("engine");
  const out: Partial<EngineSnapshot> = {};
  const state: Record<string, unknown> = { ...IDLE_STATUS };
  if (engine === "running" || engine === "passthrough" || engine === "connecting") {
    state.status = "running";
    if (engine === "passthrough") state.passthrough = true;
    if (engine === "running") {
      state.room = (q.get("room") ?? "").replace(/[^A-Za-z0-9_-]/g, "").slice(0, 64);
      const n = Number(q.get("listeners") ?? 0);
      state.listeners = Number.isFinite(n) ? Math.min(99, Math.max(0, Math.floor(n))) : 0;
      out.sessions = { out: session("out", "ready", "pt", "en"), in: null, room: null };
    } else if (engine === "connecting") {
      out.sessions = { out: session("out", "connecting", "pt", "en"), in: null, room: null };
    }
  }
  const mic = q.get("mic");
  if (mic === "unavailable" || mic === "silent" || mic === "fallback") {
    state.micIssue = { kind: mic, device: "USB Microphone", wanted: "Headset Microphone" };
  }
  const micq = q.get("micq");
  if (micq === "good" || micq === "fair" || micq === "poor") {
    const quality: MicQualityReading = {
      voiceDb: micq === "poor" ? -44 : -26,
      noiseDb: micq === "good" ? -62 : -44,
      snrDb: micq === "good" ? 36 : micq === "fair" ? 18 : 8,
      speechS: 12,
      clipped: false,
      level: micq,
      reason: micq === "good" ? "none" : micq === "fair" ? "noise" : "quiet",
    };
    state.micQuality = quality;
    state.micPoor = micq === "poor";
  }
  if (q.get("echo") === "speaker") state.speakerEcho = true;
  const meter = q.get("meter");
  if (meter === "ok" || meter === "low" || meter === "hot") {
    const db = meter === "ok" ? -24 : meter === "low" ? -46 : -6;
    state.micDb = db;
    state.micPeakDb = db + 3;
    state.micVoice = true;
    state.micClip = meter === "hot";
  }
  out.state = state as unknown as EngineStatusView;
  if (q.has("stage") || q.has("stt") || q.has("mt") || q.has("voice")) {
    const stage = q.get("stage");
    out.readiness = {
      known: true,
      stage: stage === "connecting" || stage === "text_ready" ? stage : "ready",
      stt: level(q.get("stt")),
      mt: level(q.get("mt")),
      voice: level(q.get("voice") === "warming" ? "starting" : q.get("voice")),
    };
  }
  const voice = q.get("voice");
  if (voice === "warming") out.voice = "warming";
  if (voice === "preparing") out.voicePrep = true;
  if (voice === "unrecognized") out.voiceUnrecognized = true;
  const say = q.get("say");
  if (say !== null) {
    const text = say || SAMPLES[0]![0];
    out.partials = { out: { text, at: now }, in: null };
    out.live = { key: "live-out", self: true, name: "", srcLang: "pt", text, closing: q.get("frame") === "closing" };
  }
  if (q.has("sentences") || q.has("pairs")) {
    const sentences: Sentence[] = SAMPLES.map(([src, dst], i) => ({
      key: `out-${i + 1}`,
      direction: "out",
      seq: i + 1,
      src,
      dst,
      reason: "final",
      latency: {},
      spoken: true,
      at: now - (3 - i) * 4000,
    }));
    out.sentences = sentences.reverse();
  }
  return out;
}
