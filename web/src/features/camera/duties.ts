// What the bar does for the virtual camera while it runs: it lays the
// "AI translation" label over the video the others receive, and keeps the
// camera's delay in step with the translation's measured latency, so that the
// picture follows the translated voice.
import { useEffect, useRef } from "react";
import { inShell, VcamBridge } from "../../platform/bridge";
import type { Settings, VcamStatus } from "../../platform/types";
import {
  aiDisclosures,
  aiLabel,
  aiLabelIsRtl,
  cameraDelayApplies,
  cameraDelayMs,
  LatencySmoother,
  repairCameraDelay,
  videoKindOf,
  type VideoMode,
} from "./rules/camera";
import { outLatencyMs } from "./delay";

/** What the duties read of the engine: its status, whether it runs in passthrough, its sentences. */
export interface EngineView {
  status: string;
  passthrough: boolean;
  sentences: readonly { key: string; direction: string; latency: Record<string, unknown> }[];
}

/** The room in force, when there is one: its call voice ("original" or translated). */
export interface RoomVoice {
  active: boolean;
  callVoice: string | null;
}

/** Translating out: the engine runs, not in passthrough, and the user's voice is translated (in a room: its call voice). */
export function translatingOut(
  engine: Pick<EngineView, "status" | "passthrough">,
  settings: Pick<Settings, "translateOut">,
  room?: RoomVoice,
): boolean {
  if (engine.status !== "running" || engine.passthrough) return false;
  if (room?.active) return room.callVoice !== "original";
  return settings.translateOut !== false;
}

export function cameraMode(status: VcamStatus | null, translating: boolean): VideoMode {
  return { video: status ? videoKindOf(status) : "none", audio: translating ? "translated" : "original" };
}

/** The label strip's key: the badge kinds joined by "+", then "@" and the language; empty without badges. */
export function badgeKey(mode: VideoMode, aiBadge: boolean | undefined, targetLang: string | undefined): string {
  if (mode.video === "none") return "";
  const kinds = (aiDisclosures(mode, { translation: aiBadge !== false }) ?? [])
    .filter((d) => d.on && d.where === "video")
    .map((d) => d.kind);
  return kinds.length ? `${kinds.join("+")}@${targetLang || "en"}` : "";
}

export const BADGE_FONT =
  '600 21px "Segoe UI", "Segoe UI Variable", system-ui, "Noto Sans", "Microsoft YaHei", "Yu Gothic UI", "Malgun Gothic", "Nirmala UI", sans-serif';

/** The label strip as RGBA bytes: one dark pill per badge with a four-pointed star and the label. */
export function drawBadgeStrip(
  key: string,
  makeCanvas: () => HTMLCanvasElement | null = () =>
    typeof document === "undefined" ? null : document.createElement("canvas"),
): { rgba: Uint8ClampedArray; width: number; height: number } | null {
  if (!key) return null;
  const at = key.lastIndexOf("@");
  const kinds = key.slice(0, at).split("+") as ("avatar" | "translation")[];
  const lang = key.slice(at + 1);
  const canvas = makeCanvas();
  const ctx = canvas?.getContext("2d");
  if (!canvas || !ctx || kinds.length === 0) return null;
  ctx.font = BADGE_FONT;
  const labels = kinds.map((k) => aiLabel(k, lang));
  const widths = labels.map((l) => Math.ceil(ctx.measureText(l).width) + 28 + 18 + 8);
  const width = Math.min(1200, widths.reduce((a, b) => a + b, 0) + 10 * (kinds.length - 1));
  const height = 44;
  canvas.width = width;
  canvas.height = height;
  const rtl = aiLabelIsRtl(lang);
  let x = 0;
  kinds.forEach((kind, i) => {
    const w = widths[i]!;
    ctx.fillStyle = kind === "avatar" ? "rgba(10, 10, 14, 0.82)" : "rgba(10, 10, 14, 0.66)";
    ctx.beginPath();
    ctx.roundRect(x, 0, w, height, 22);
    ctx.fill();
    const r = 9;
    const cx = rtl ? x + w - 14 - r : x + 14 + r;
    star(ctx, cx, 22, r);
    ctx.fillStyle = "rgb(255, 255, 255)";
    ctx.font = BADGE_FONT;
    ctx.textBaseline = "middle";
    if (rtl) {
      ctx.textAlign = "right";
      ctx.fillText(labels[i]!, x + w - 14 - 18 - 8, 23);
    } else {
      ctx.textAlign = "left";
      ctx.fillText(labels[i]!, x + 14 + 18 + 8, 23);
    }
    x += w + 10;
  });
  return { rgba: ctx.getImageData(0, 0, width, height).data, width, height };
}

/** A four-pointed star of radius r: four quadratic curves through control points 0.18 r from the centre. */
function star(ctx: CanvasRenderingContext2D, cx: number, cy: number, r: number): void {
  const c = 0.18 * r;
  ctx.fillStyle = "rgb(255, 255, 255)";
  ctx.beginPath();
  ctx.moveTo(cx, cy - r);
  ctx.quadraticCurveTo(cx + c, cy - c, cx + r, cy);
  ctx.quadraticCurveTo(cx + c, cy + c, cx, cy + r);
  ctx.quadraticCurveTo(cx - c, cy + c, cx - r, cy);
  ctx.quadraticCurveTo(cx - c, cy - c, cx, cy - r);
  ctx.closePath();
  ctx.fill();
}

/** Sends the label strip whenever its key changes; a failed send is tried again at the next change. */
export function useCameraBadgeOverlay(
  status: VcamStatus | null,
  settings: Pick<Settings, "aiBadge" | "targetLang">,
  translating: boolean,
): void {
  const sent = useRef<string | null>(null);
  const supported = status?.supported === true;
  const key = badgeKey(cameraMode(status, translating), settings.aiBadge, settings.targetLang);
  useEffect(() => {
    if (!inShell || !supported || key === sent.current) return;
    sent.current = key;
    const strip = drawBadgeStrip(key);
    const send = strip
      ? VcamBridge.setOverlay(Array.from(strip.rgba), strip.width, strip.height)
      : VcamBridge.setOverlay(null, 0, 0);
    send.catch(() => {
      if (sent.current === key) sent.current = null;
    });
  }, [key, supported]);
}

/** The sentence keys already fed to the estimate: at most 400, then the newest 200. */
class SeenKeys {
  private keys: string[] = [];
  private set = new Set<string>();
  has(k: string): boolean {
    return this.set.has(k);
  }
  add(k: string): void {
    this.keys.push(k);
    this.set.add(k);
    if (this.keys.length > 400) {
      this.keys = this.keys.slice(-200);
      this.set = new Set(this.keys);
    }
  }
}

/** The delay to ask for: 0 unless the camera's delay applies (camera video, translated audio, delay on). */
export function cameraDelayTarget(mode: VideoMode, cameraDelay: unknown, measured: number | null): number {
  const d = repairCameraDelay(cameraDelay);
  return cameraDelayApplies(mode, d) ? Math.round(cameraDelayMs(measured, d)) : 0;
}

/** Whether a new target is worth sending: nothing sent yet, a change of 50 ms or more, or back to 0. */
export function delayWorthSending(target: number, last: number | null): boolean {
  return last === null || Math.abs(target - last) >= 50 || (target === 0 && last !== 0);
}

/** Keeps the camera's delay at the measured (or manual) delay while it applies; a failed send is tried again. */
export function useCameraDelaySync(
  status: VcamStatus | null,
  cameraDelay: unknown,
  engine: EngineView,
  translating: boolean,
): void {
  const smoother = useRef<LatencySmoother | null>(null);
  const seen = useRef<SeenKeys | null>(null);
  const last = useRef<number | null>(null);
  smoother.current ??= new LatencySmoother(0.3);
  seen.current ??= new SeenKeys();
  for (const s of engine.sentences) {
    if (seen.current.has(s.key)) continue;
    const ms = outLatencyMs(s);
    if (ms === null) continue;
    seen.current.add(s.key);
    smoother.current.add(ms);
  }
  const measured = smoother.current.value;
  const target = cameraDelayTarget(cameraMode(status, translating), cameraDelay, measured);
  const supported = status?.supported === true;
  useEffect(() => {
    if (!inShell || !supported || !delayWorthSending(target, last.current)) return;
    last.current = target;
    VcamBridge.setDelay(target).catch(() => {
      if (last.current === target) last.current = null;
    });
  }, [target, supported]);
}
