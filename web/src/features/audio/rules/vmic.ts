// The virtual microphone as the views describe it: the name a call
// application must pick, the hint, the status card's rows and the texts of a
// failed creation or installation.
import { uiText, uiTextOf } from "../../../platform/i18n/locale";
import type { VirtualAudioStatus } from "../../../platform/types";
import { UNIT_SEPARATOR } from "./audio";

export const VMIC_NAME = "Velmora Microphone";
export const VMIC_NAME_PT = "Velmora Microfone";

export function callName(platform: string, _ownDriver?: boolean, micLabel?: string | null): string {
  if (platform === "linux") return VMIC_NAME;
  return micLabel || VMIC_NAME;
}

export function callHint(name: string): string {
  return /velmora/i.test(name) ? uiText("audio.cable.detail", { name }) : uiText("audio.cable.detail.generic");
}

const FAIL_CODES = new Set(["download", "denied", "failed", "restart", "cancelled", "unsupported"]);

/** The text of a rejected creation or installation: a known code with its reference, else the raw text. */
export function installFailureText(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error ?? "");
  const cut = text.indexOf(UNIT_SEPARATOR);
  const code = cut < 0 ? text : text.slice(0, cut);
  const ref = cut < 0 ? "" : text.slice(cut + 1);
  if (FAIL_CODES.has(code)) {
    const base = uiTextOf(`vmic.fail.${code}`);
    return ref ? `${base} · ${ref}` : base;
  }
  return uiText("audio.cable.install.failed", { error: text || uiText("audio.cable.install.noDriver") });
}

export type VmicRow = { ok: boolean; title: string; detail: string };

export function vmicRows(s: VirtualAudioStatus): { server: VmicRow; mic: VmicRow } {
  const server = s.server as { kind?: unknown; version?: unknown } | null | undefined;
  const kindName = server
    ? server.kind === "pipewire"
      ? "PipeWire"
      : server.kind === "pulseaudio"
        ? "PulseAudio"
        : uiText("vmic.linux.server")
    : "";
  const title = server
    ? `${kindName} ${typeof server.version === "string" ? server.version : ""}`.trim()
    : uiText("vmic.linux.server");
  return {
    server: { ok: !!server, title, detail: uiText("vmic.linux.server.detail") },
    mic: { ok: !!s.micReady, title: s.micLabel || VMIC_NAME, detail: uiText("vmic.linux.mic.detail") },
  };
}

export const VMIC_PROBLEMS = ["tools", "no_server", "create_failed", "pulseaudio"] as const;

/** The status shown outside the application for design previews ("os=linux&vmic=…"). */
export function previewVmicStatus(search: string): VirtualAudioStatus | null {
  const q = new URLSearchParams(search);
  if (q.get("os") !== "linux") return null;
  const v = q.get("vmic");
  if (v === null || v === "ok") {
    return {
      platform: "linux",
      micReady: true,
      tools: true,
      server: { kind: "pipewire", version: "1.0.5" },
      problem: "",
      fixCommand: "",
      micLabel: VMIC_NAME,
    };
  }
  if (v === "tools") {
    return {
      platform: "linux",
      micReady: false,
      tools: false,
      server: null as unknown as VirtualAudioStatus["server"],
      problem: "tools",
      fixCommand: "sudo apt install pulseaudio-utils",
      micLabel: "",
    };
  }
  return {
    platform: "linux",
    micReady: false,
    tools: true,
    server: null as unknown as VirtualAudioStatus["server"],
    problem: "no_server",
    fixCommand: "sudo apt install pipewire-pulse wireplumber",
    micLabel: "",
  };
}

/** The device list holds the virtual microphone. */
export function vmicListed(inputs: readonly { name: string }[] | null | undefined): boolean {
  return (inputs ?? []).some((d) => d.name.toLowerCase().includes("velmora mic"));
}
