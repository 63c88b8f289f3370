// Rules of the virtual camera: video and audio modes with their AI disclosures,
// the camera delay, the status card and the preview frames.

import type { VcamStatus } from "../../../platform/types";

export type VideoKind = "none" | "camera" | "avatar";
export type AudioKind = "original" | "translated";

export interface VideoMode {
  video: VideoKind;
  audio: AudioKind;
}

const VIDEO_KINDS = ["none", "camera", "avatar"];

/** The mode with the older "lipsync" read as "camera"; null when it is not a valid mode. */
export function readVideoMode(mode: unknown): VideoMode | null {
  if (typeof mode !== "object" || mode === null) return null;
  const m = mode as Record<string, unknown>;
  const video = m.video === "lipsync" ? "camera" : m.video;
  if (typeof video !== "string" || !VIDEO_KINDS.includes(video)) return null;
  if (m.audio !== "original" && m.audio !== "translated") return null;
  return { video: video as VideoKind, audio: m.audio };
}

export interface Disclosure {
  kind: "avatar" | "translation";
  required: boolean;
  on: boolean;
  where: "video" | "tile";
}

export function aiDisclosures(mode: unknown, options: { translation?: boolean } = {}): Disclosure[] | null {
  const m = readVideoMode(mode);
  if (!m) return null;
  const out: Disclosure[] = [];
  if (m.video === "avatar") out.push({ kind: "avatar", required: true, on: true, where: "video" });
  if (m.audio === "translated") {
    out.push({
      kind: "translation",
      required: false,
      on: options.translation ?? true,
      where: m.video === "none" ? "tile" : "video",
    });
  }
  return out;
}

export function activeDisclosures(mode: unknown, options: { translation?: boolean } = {}): Disclosure["kind"][] {
  return (aiDisclosures(mode, options) ?? []).filter((d) => d.on).map((d) => d.kind);
}

export interface ModeFlags {
  pcFace?: boolean;
  pcOriginalVoice?: boolean;
  roomsAvatar?: boolean;
  roomsAvatarOriginal?: boolean;
}

export type Availability = "available" | "soon";

export function modeAvailability(platform: string, mode: unknown, flags: ModeFlags): Availability {
  const m = readVideoMode(mode);
  if (!m) return "soon";
  const avatar = m.video === "avatar";
  if (platform === "desktop") {
    if (avatar && !flags.pcFace) return "soon";
    if (m.audio === "original" && !flags.pcOriginalVoice) return "soon";
    return "available";
  }
  if (avatar && !flags.roomsAvatar) return "soon";
  if (avatar && m.audio === "original" && !flags.roomsAvatarOriginal) return "soon";
  return "available";
}

export function videoChoiceAvailability(
  platform: string,
  mode: VideoMode,
  video: unknown,
  flags: ModeFlags,
): Availability {
  const v = video === "lipsync" ? "camera" : video;
  if (typeof v !== "string" || !VIDEO_KINDS.includes(v)) return "soon";
  return modeAvailability(platform, { ...mode, video: v }, flags);
}

export const AI_LABELS: Readonly<Record<string, { avatar: string; translation: string }>> = {
  pt: { avatar: "Avatar gerado por IA", translation: "Tradução por IA" },
  en: { avatar: "AI-generated avatar", translation: "AI translation" },
  es: { avatar: "Avatar generado por IA", translation: "Traducción por IA" },
  fr: { avatar: "Avatar généré par IA", translation: "Traduction par IA" },
  de: { avatar: "KI-generierter Avatar", translation: "KI-Übersetzung" },
  it: { avatar: "Avatar generato dall'IA", translation: "Traduzione con IA" },
  nl: { avatar: "Door AI gegenereerde avatar", translation: "AI-vertaling" },
  pl: { avatar: "Awatar wygenerowany przez AI", translation: "Tłumaczenie AI" },
  tr: { avatar: "Yapay zekâ ile üretilmiş avatar", translation: "Yapay zekâ çevirisi" },
  ru: { avatar: "Аватар, созданный ИИ", translation: "Перевод ИИ" },
  ja: { avatar: "AI 生成アバター", translation: "AI 翻訳" },
  zh: { avatar: "AI 生成的虚拟形象", translation: "AI 翻译" },
  ko: { avatar: "AI 생성 아바타", translation: "AI 번역" },
  hi: { avatar: "AI से बना अवतार", translation: "AI अनुवाद" },
  id: { avatar: "Avatar buatan AI", translation: "Terjemahan AI" },
  ar: { avatar: "أفاتار مُنشأ بالذكاء الاصطناعي", translation: "ترجمة بالذكاء الاصطناعي" },
};

function labelLanguage(locale: string | null | undefined): string {
  const lang = (locale ?? "").split(/[-_]/)[0]!.toLowerCase();
  return AI_LABELS[lang] ? lang : "en";
}

export function aiLabel(kind: "avatar" | "translation", locale: string | null | undefined): string {
  return AI_LABELS[labelLanguage(locale)]![kind];
}

export function aiLabelIsRtl(locale: string | null | undefined): boolean {
  return labelLanguage(locale) === "ar";
}

// ---- camera delay -----------------------------------------------------------

export const MAX_CAMERA_DELAY_MS = 4000;
export const AUTO_DELAY_UNMEASURED_MS = 1200;

export interface CameraDelay {
  enabled: boolean;
  auto: boolean;
  manualMs: number;
}

export const DEFAULT_CAMERA_DELAY: Readonly<CameraDelay> = Object.freeze({ enabled: true, auto: true, manualMs: 1500 });

export function clampDelay(ms: unknown): number {
  if (typeof ms !== "number" || Number.isNaN(ms)) return 0;
  return Math.min(MAX_CAMERA_DELAY_MS, Math.max(0, Math.round(ms)));
}

export function cameraDelayApplies(mode: unknown, delay: CameraDelay): boolean {
  const m = readVideoMode(mode);
  return delay.enabled && m !== null && m.video === "camera" && m.audio === "translated";
}

export function cameraDelayMs(measured: number | null | undefined, delay: CameraDelay): number {
  if (!delay.enabled) return 0;
  if (delay.auto) return measured == null ? AUTO_DELAY_UNMEASURED_MS : clampDelay(measured);
  return clampDelay(delay.manualMs);
}

export function repairCameraDelay(v: unknown): CameraDelay {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return { ...DEFAULT_CAMERA_DELAY };
  const o = v as Record<string, unknown>;
  const raw = o.manualMs;
  const num = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" ? Number(raw) : NaN;
  return {
    enabled: o.enabled !== false,
    auto: o.auto !== false,
    manualMs: Number.isFinite(num) ? clampDelay(num) : DEFAULT_CAMERA_DELAY.manualMs,
  };
}

/** Smooths the measured translation latency that drives the automatic camera delay. */
export class LatencySmoother {
  private estimate: number | null = null;
  constructor(private readonly alpha = 0.3) {}

  add(ms: number): void {
    if (!Number.isFinite(ms) || ms < 100 || ms > 8000) return;
    if (this.estimate === null) {
      this.estimate = ms;
      return;
    }
    const step = Math.max(-1000, Math.min(1000, ms - this.estimate));
    this.estimate += this.alpha * step;
  }

  get value(): number | null {
    return this.estimate === null ? null : Math.round(this.estimate);
  }
}

// ---- camera status ------------------------------------------------------------

export type CameraState =
  | "off"
  | "starting"
  | "live"
  | "original"
  | "busy"
  | "error"
  | "notInstalled"
  | "needsApproval"
  | "privacy"
  | "noCamera";

export type CameraPlatform = "windows" | "macos" | "linux";

export const cameraSupported = (s: VcamStatus) => s.supported === true;
export const cameraActive = (s: VcamStatus) =>
  s.supported && s.enabled && s.installed && s.state !== "off" && s.state !== "notInstalled";
export const cameraInUse = (s: VcamStatus) =>
  s.enabled && s.installed && ["live", "starting", "original", "busy"].includes(s.state);
export const cameraLive = (s: VcamStatus) =>
  s.supported && s.installed && s.enabled && ["live", "original", "busy"].includes(s.state);

export function cameraPlatform(s: Pick<VcamStatus, "backend"> | null | undefined, platform: string): CameraPlatform {
  const b = s?.backend;
  if (b === "mf" || b === "dshow") return "windows";
  if (b === "macos") return "macos";
  if (b === "v4l2") return "linux";
  const p = (platform ?? "").toLowerCase();
  if (p.startsWith("mac") || p.includes("darwin")) return "macos";
  if (p.includes("linux")) return "linux";
  return "windows";
}

export const PREVIEW_WIDTH = 320;
export const PREVIEW_HEIGHT = 180;

/** The frame's bytes when it has exactly the expected size; anything else is no frame. */
export function checkFrame(data: unknown, width = PREVIEW_WIDTH, height = PREVIEW_HEIGHT): Uint8Array | null {
  const want = width * height * 4;
  let bytes: Uint8Array | null = null;
  if (data instanceof Uint8Array) bytes = data;
  else if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
  else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  else if (Array.isArray(data)) {
    if (data.length !== want) return null;
    bytes = Uint8Array.from(data as number[]);
  }
  return bytes && bytes.length === want ? bytes : null;
}

export interface PreviewPollOptions {
  fetch: () => Promise<unknown>;
  draw: (frame: Uint8Array | null) => void;
  intervalMs?: number;
  isHidden?: () => boolean;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (id: unknown) => void;
}

export function startPreviewPoll(o: PreviewPollOptions): () => void {
  const interval = o.intervalMs ?? 100;
  const setTimer = o.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = o.clearTimer ?? ((id) => clearTimeout(id as ReturnType<typeof setTimeout>));
  let stopped = false;
  let timer: unknown = null;
  // A run of missing frames clears the picture once, not on every round.
  let shownNothing = false;
  const draw = (f: Uint8Array | null) => {
    if (stopped) return;
    if (f === null) {
      if (shownNothing) return;
      shownNothing = true;
    } else {
      shownNothing = false;
    }
    o.draw(f);
  };
  const round = async () => {
    timer = null;
    if (stopped) return;
    let wait = interval;
    if (!o.isHidden?.()) {
      try {
        draw(checkFrame(await o.fetch()));
      } catch {
        draw(null);
        wait = Math.max(interval, 1000);
      }
    }
    if (!stopped) timer = setTimer(() => void round(), wait);
  };
  void round();
  return () => {
    stopped = true;
    if (timer !== null) clearTimer(timer);
    timer = null;
  };
}

/** A camera status in the given state, for previews outside the application. */
export function sampleCameraStatus(state: CameraState, platform: string): VcamStatus {
  const linux = platform === "linux";
  return {
    supported: true,
    installed: state !== "notInstalled",
    backend: linux ? "v4l2" : "mf",
    enabled: !["off", "notInstalled", "needsApproval"].includes(state),
    state,
    source: "camera",
    cameraId: null,
    inUse: state === "live",
    avatarReady: false,
    bankReady: false,
    bankAvatar: null,
    face: "off",
    faceVideo: "ok",
    width: 1280,
    height: 720,
    fps: 30,
    delayMs: 0,
    delayTargetMs: 0,
    error: state === "error" ? { code: "failed", support: "V-VC05" } : null,
    setupCommand: linux ? "sudo apt install v4l2loopback-dkms" : null,
  };
}

export function testPattern(timeMs: number, width = PREVIEW_WIDTH, height = PREVIEW_HEIGHT): Uint8ClampedArray {
  const out = new Uint8ClampedArray(width * height * 4);
  const offset = Math.floor(timeMs / 40) % width;
  for (let y = 0; y < height; y++) {
    const g = 34 + (30 * y) / height;
    for (let x = 0; x < width; x++) {
      const s = ((x + offset) % width) / width;
      const i = (y * width + x) * 4;
      out[i] = 30 + 40 * s;
      out[i + 1] = g;
      out[i + 2] = 40 + 50 * (1 - s);
      out[i + 3] = 255;
    }
  }
  return out;
}

export interface CameraFeatures {
  pcFace: boolean;
  pcOriginalVoice: boolean;
}

export const DEFAULT_CAMERA_FEATURES: Readonly<CameraFeatures> = Object.freeze({
  pcFace: false,
  pcOriginalVoice: true,
});

export function cameraFeatures(s: VcamStatus | null | undefined): CameraFeatures {
  if (!s) return { ...DEFAULT_CAMERA_FEATURES };
  const pcFace = (s.source === "bank_avatar" && s.bankReady) || (s.source === "own_avatar" && s.avatarReady);
  return { pcFace, pcOriginalVoice: true };
}

export function videoKindOf(s: VcamStatus): VideoKind {
  if (!(s.supported && s.installed && s.enabled)) return "none";
  return s.source === "camera" ? "camera" : "avatar";
}

export function modeOf(s: VcamStatus, translating: boolean): VideoMode {
  return { video: videoKindOf(s), audio: translating ? "translated" : "original" };
}

export function faceShown(s: VcamStatus, flags: CameraFeatures): boolean {
  return flags.pcFace && videoKindOf(s) === "avatar";
}

export function faceLive(s: VcamStatus): boolean {
  return cameraLive(s) && faceShown(s, cameraFeatures(s));
}
