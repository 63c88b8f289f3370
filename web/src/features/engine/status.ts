// The engine's status snapshot as the views hold it, with the picture used
// before the first answer; payloads lacking fields read those fields from it.

export type EngineStatusName = "idle" | "starting" | "running" | "stopping" | "error";

export interface MicQualityReading {
  voiceDb: number;
  noiseDb: number;
  snrDb: number;
  speechS: number;
  clipped: boolean;
  level: "good" | "fair" | "poor" | null;
  reason: "none" | "quiet" | "noise" | "clip";
}

export interface RoomStatus {
  room: string;
  role: string;
  speaks: string | null;
  hears: string;
  callVoice: string;
  owner: boolean;
  participantId: string;
  roster: unknown;
  [k: string]: unknown;
}

export interface EngineStatusView {
  status: EngineStatusName;
  error: string;
  errorCode: string;
  warnings: string[];
  wiring: string[];
  micLevel: number;
  callLevel: number;
  micRms: number;
  micSilent: boolean;
  micDb: number;
  micPeakDb: number;
  micClip: boolean;
  micVoice: boolean;
  alert: { device: string; suggested: string; candidates: [string, number][]; message: string } | null;
  micIssue: { kind: "unavailable" | "silent" | "fallback"; device: string; wanted: string } | null;
  defaultInput: string;
  defaultOutput: string;
  micInUse: string;
  phonesInUse: string;
  cableInUse: string;
  outBufferedS: number;
  inBufferedS: number;
  outSentS: number;
  inSentS: number;
  outMutedS: number;
  inMutedS: number;
  droppedFrames: number;
  underruns: number;
  pttEnabled: boolean;
  pttActive: boolean;
  heldS: number;
  micMuted: boolean;
  micMutedS: number;
  room: string;
  listeners: number;
  sala: RoomStatus | null;
  passthrough: boolean;
  echoCancel: boolean;
  echoRemovedDb: number;
  speakerEcho: boolean;
  micQuality: MicQualityReading | null;
  micPoor: boolean;
  originalLowered: boolean;
}

export const IDLE_STATUS: Readonly<EngineStatusView> = Object.freeze({
  status: "idle",
  error: "",
  errorCode: "",
  warnings: [],
  wiring: [],
  micLevel: 0,
  callLevel: 0,
  micRms: 0,
  micSilent: false,
  micDb: -90,
  micPeakDb: -90,
  micClip: false,
  micVoice: false,
  alert: null,
  micIssue: null,
  defaultInput: "",
  defaultOutput: "",
  micInUse: "",
  phonesInUse: "",
  cableInUse: "",
  outBufferedS: 0,
  inBufferedS: 0,
  outSentS: 0,
  inSentS: 0,
  outMutedS: 0,
  inMutedS: 0,
  droppedFrames: 0,
  underruns: 0,
  pttEnabled: false,
  pttActive: false,
  heldS: 0,
  micMuted: false,
  micMutedS: 0,
  room: "",
  listeners: 0,
  sala: null,
  passthrough: false,
  echoCancel: false,
  echoRemovedDb: 0,
  speakerEcho: false,
  micQuality: null,
  micPoor: false,
  originalLowered: false,
}) as EngineStatusView;

const STATUSES = new Set(["idle", "starting", "running", "stopping", "error"]);

/** A payload read over the idle picture: absent or mistyped fields take its values. */
export function readEngineStatus(payload: unknown): EngineStatusView {
  const out: Record<string, unknown> = { ...IDLE_STATUS };
  if (typeof payload !== "object" || payload === null) return out as unknown as EngineStatusView;
  for (const [k, v] of Object.entries(payload as Record<string, unknown>)) {
    const base = (IDLE_STATUS as unknown as Record<string, unknown>)[k];
    if (base === undefined) out[k] = v;
    else if (base === null || typeof v === typeof base || (Array.isArray(base) && Array.isArray(v))) out[k] = v;
    // Numbers that were not finite arrive as null: keep the picture's value.
  }
  if (!STATUSES.has(out.status as string)) out.status = "idle";
  return out as unknown as EngineStatusView;
}

export const isActive = (s: { status: string }) => s.status === "running" || s.status === "starting";
