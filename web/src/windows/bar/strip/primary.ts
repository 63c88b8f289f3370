// The primary button's state word and tone, the microphone status, and the
// device names as the bar shows them.
import type { TextKey } from "../../../platform/i18n/texts";
import type { BarEngineState } from "../../../features/engine/readiness";
import type { EngineStatusView } from "../../../features/engine/status";
import { cleanDeviceName } from "../../../features/speaker";
import { issueStatusKey, type StartIssue } from "../issues/startIssue";
import type { EngineKind } from "../rules";

export type PrimaryTone = "off" | "busy" | "voice" | "live" | "warn" | "danger";

export function primaryState(p: {
  status: string;
  passthrough: boolean;
  kind: EngineKind;
  issue: StartIssue | null;
  phase: BarEngineState;
}): { tone: PrimaryTone; text: TextKey } {
  const i = p.issue;
  if (i?.kind === "error" && i.code === "replaced") return { tone: "off", text: "issue.replaced.action" };
  if (i && i.kind !== "starting" && i.kind !== "slow") {
    const warn = i.kind === "retrying" || i.kind === "blocked" || i.kind === "unauthorized" || i.kind === "org_blocked";
    return { tone: warn ? "warn" : "danger", text: issueStatusKey(i) };
  }
  if (p.status === "stopping") return { tone: "busy", text: "bar.status.stopping" };
  if (p.status === "starting" || p.kind === "busy") return { tone: "busy", text: "bar.connecting" };
  if (p.status === "running") {
    if (p.passthrough) return { tone: "live", text: "bar.status.original" };
    if (p.phase === "connecting") return { tone: "busy", text: "bar.connecting" };
    if (p.phase === "voice") return { tone: "voice", text: "bar.voicePrep" };
    return { tone: "live", text: "bar.live" };
  }
  return { tone: "off", text: "bar.on.short" };
}

/** Mean of the sentences' total latency in seconds, written with a decimal comma ("1,2 s"), or null. */
export function averageDelay(sentences: readonly { latency?: Record<string, unknown> }[]): string | null {
  const totals = sentences
    .map((s) => s.latency?.total_ms)
    .filter((v): v is number => typeof v === "number" && Number.isFinite(v));
  if (totals.length === 0) return null;
  const mean = totals.reduce((a, b) => a + b, 0) / totals.length / 1000;
  return `${mean.toLocaleString("pt-BR", { minimumFractionDigits: 1, maximumFractionDigits: 1 })} s`;
}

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
