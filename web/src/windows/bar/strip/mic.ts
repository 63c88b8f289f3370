// The microphone's status as the island's footer shows it, and device names
// as people know them.
import type { TextKey } from "../../../platform/i18n/texts";
import type { EngineStatusView } from "../../../features/engine";
import { cleanDeviceName } from "../../../features/speaker";

// The bar's views name devices by the one rule every view shares.
export { cleanDeviceName };

export type MicTone = "ok" | "warn" | "danger";
export interface MicStatus {
  tone: MicTone;
  kind: "no-signal" | "silent" | "weak" | "echo" | "voice-unrecognized" | "fallback" | "ok";
  /** Text lines: [key, values] pairs, or plain texts (device names). */
  lines: (readonly [TextKey, Record<string, unknown>?] | string)[];
}

export function micStatus(
  s: Pick<EngineStatusView, "status" | "alert" | "micIssue" | "micPoor" | "speakerEcho" | "micInUse">,
  p: { os: string; voiceUnrecognized: boolean; systemMic: string },
): MicStatus | null {
  if (s.status !== "running") return null;
  if (s.alert) {
    const hint = s.alert.suggested
      ? (["bar.alert.system", { name: cleanDeviceName(s.alert.suggested), os: p.os }] as const)
      : (["audio.system.hint", { os: p.os }] as const);
    return { tone: "danger", kind: "no-signal", lines: [["alert.mic.title"], cleanDeviceName(s.alert.device), hint] };
  }
  const issue = s.micIssue;
  if (issue?.kind === "silent")
    return {
      tone: "danger",
      kind: "silent",
      lines: [["mic.chip.silent.title", { name: cleanDeviceName(issue.device) }]],
    };
  if (s.micPoor) return { tone: "warn", kind: "weak", lines: [["island.mic.weak.title"], ["island.mic.weak.detail"]] };
  if (s.speakerEcho) return { tone: "warn", kind: "echo", lines: [["island.echo.title"], ["island.echo.detail"]] };
  if (p.voiceUnrecognized) return { tone: "warn", kind: "voice-unrecognized", lines: [["island.voiceUnrecognized"]] };
  if (issue?.kind === "fallback") {
    return {
      tone: "warn",
      kind: "fallback",
      lines: [
        ["mic.chip.fallback.title", { wanted: cleanDeviceName(issue.wanted), name: cleanDeviceName(issue.device) }],
      ],
    };
  }
  const name = cleanDeviceName(s.micInUse) || cleanDeviceName(p.systemMic);
  return { tone: "ok", kind: "ok", lines: [name ? ["ctx.mic.title", { name }] : ["ctx.mic.default"]] };
}
