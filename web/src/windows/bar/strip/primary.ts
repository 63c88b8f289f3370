// The primary button's state word and tone, and the delay its tooltip names.
import type { TextKey } from "../../../platform/i18n/texts";
import type { BarEngineState } from "../../../features/engine";
import { issueStatusKey, type StartIssue } from "../issues/startIssue";
import type { EngineKind } from "../engine/barState";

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
