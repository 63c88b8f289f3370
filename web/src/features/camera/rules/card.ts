// What the camera's views show of its status: the card's tone, texts and
// action, the error's text, the set-up command, the support code and the
// avatar's badge. Only those views (loaded when they first show) use them,
// so their text keys stay out of the bar's start texts.
import type { VcamStatus } from "../../../platform/types";
import { cameraPlatform } from "./camera";

export type CardTone = "live" | "info" | "warn" | "err" | "off";
export type CardAction = "none" | "turnOff" | "retry" | "privacy" | "approval" | "install";

export interface CameraCard {
  tone: CardTone;
  badge: string;
  head: string;
  body: string;
  action: CardAction;
  canToggle: boolean;
}

const CARD: Readonly<Record<string, [CardTone, CardAction, boolean]>> = {
  live: ["live", "none", true],
  starting: ["info", "none", true],
  original: ["warn", "none", true],
  busy: ["warn", "turnOff", true],
  error: ["err", "retry", true],
  noCamera: ["err", "retry", true],
  privacy: ["err", "privacy", true],
  needsApproval: ["warn", "approval", false],
  notInstalled: ["off", "install", false],
};

export function cameraCard(s: Pick<VcamStatus, "state" | "backend">, platform: string): CameraCard {
  const row = Object.prototype.hasOwnProperty.call(CARD, s.state) ? CARD[s.state] : undefined;
  const name = row ? s.state : "off";
  const [tone, action, canToggle] = row ?? (["off", "none", true] as const);
  let body = `cam.body.${name}`;
  if (name === "notInstalled") {
    const p = cameraPlatform(s, platform);
    if (p === "macos") body = "cam.body.notInstalled.mac";
    else if (p === "linux") body = "cam.body.notInstalled.linux";
  }
  return { tone, badge: `cam.state.${name}`, head: `cam.head.${name}`, body, action, canToggle };
}

export function cameraErrorKey(s: Pick<VcamStatus, "error" | "backend">, platform: string): string | null {
  if (!s.error) return null;
  if (s.error.code === "missing" && cameraPlatform(s, platform) === "linux") return "cam.err.missing.linux";
  return `cam.err.${s.error.code}`;
}

export function cameraSetupCommand(
  s: Pick<VcamStatus, "state" | "setupCommand" | "backend">,
  platform: string,
): string | null {
  if (cameraPlatform(s, platform) !== "linux" || s.state !== "notInstalled") return null;
  const cmd = (s.setupCommand ?? "").trim();
  return cmd || null;
}

export function cameraSupportCode(s: Pick<VcamStatus, "error">): string | null {
  const code = (s.error?.support ?? "").trim();
  return /^V-[A-Z]{2}\d{2,3}$/.test(code) ? code : null;
}

export function avatarFaceBadge(s: VcamStatus): { key: string; tone: CardTone } | null {
  if (!s.enabled || s.source !== "bank_avatar" || !s.bankReady) return null;
  switch (s.face) {
    case "starting":
      return { key: "cam.avatar.starting", tone: "info" };
    case "live":
      return s.faceVideo === "fallback"
        ? { key: "cam.avatar.still", tone: "warn" }
        : { key: "cam.avatar.live", tone: "live" };
    case "busy":
      return { key: "cam.avatar.busy", tone: "warn" };
    case "error":
      return { key: "cam.avatar.still", tone: "warn" };
    default:
      return null;
  }
}
