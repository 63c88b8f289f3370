// A read-only view of the running engine for testing and support: the lanes,
// the latency of the last sentences, the audio counters and the event log.
import { Badge, Button, SettingsGroup, SettingsRow, type BadgeVariant } from "../../../ui/kit";
import { uiText, uiTextOf } from "../../../platform/i18n/locale";
import type { UseEngineState } from "../useEngineState";
import type { SessionView } from "../engineStore";

export type LatencySummary = { avg: number | null; last: number | null; max: number | null; n: number };

/** One measure over the sentences (newest first) that carry it as a number. */
export function latencySummary(
  sentences: readonly { latency: Record<string, unknown> }[],
  measure: string,
): LatencySummary {
  const values: number[] = [];
  for (const s of sentences) {
    const v = s.latency?.[measure];
    if (typeof v === "number" && Number.isFinite(v)) values.push(v);
  }
  if (values.length === 0) return { avg: null, last: null, max: null, n: 0 };
  return {
    avg: values.reduce((a, b) => a + b, 0) / values.length,
    last: values[0]!,
    max: Math.max(...values),
    n: values.length,
  };
}

export const ms = (v: number | null) => (v === null ? "—" : `${Math.round(v)} ms`);

const tones: Record<string, BadgeVariant> = {
  idle: "muted",
  connecting: "info",
  ready: "success",
  reconnecting: "warning",
  closed: "muted",
  error: "danger",
};

function laneDetail(s: SessionView | null): string {
  if (!s) return "";
  if (!s.src) return s.detail;
  return `${s.src} → ${s.dst}${s.voice ? ` · ${s.voice}` : ""}`;
}

const sec1 = (v: number) => `${(Number(v) || 0).toFixed(1)} s`;

export function EngineStatusPanel({
  engine,
}: {
  engine: Pick<UseEngineState, "state" | "sessions" | "sentences" | "ttsChars" | "logs" | "clearLog">;
}) {
  const st = engine.state;
  const lanes = [
    ["out", "status.out"],
    ["in", "status.in"],
  ] as const;
  return (
    <div data-engine-status="" className="flex flex-col gap-[inherit]">
      <SettingsGroup title={uiText("status.connection")}>
        {lanes.map(([lane, label]) => {
          const s = engine.sessions[lane];
          const state = s?.state || "idle";
          return (
            <SettingsRow key={lane} label={uiText(label)} detail={laneDetail(s) || undefined}>
              <Badge variant={tones[state] ?? "muted"} data-lane={lane}>
                {uiTextOf(`conn.${state}`)}
              </Badge>
            </SettingsRow>
          );
        })}
      </SettingsGroup>
      <SettingsGroup title={uiText("status.latency")} note={uiText("status.latency.detail")}>
        {(["total", "stt", "mt", "tts"] as const).map((m) => {
          const l = latencySummary(engine.sentences, `${m}_ms`);
          return (
            <SettingsRow
              key={m}
              label={m}
              detail={`${uiText("status.avg")} ${ms(l.avg)} · ${uiText("status.max")} ${ms(l.max)} · ${uiText("status.n", { n: l.n })}`}
            >
              <span data-latency={m} className="text-h3 tabular-nums text-ink">
                {ms(l.last)}
              </span>
            </SettingsRow>
          );
        })}
      </SettingsGroup>
      <SettingsGroup title={uiText("status.audio")}>
        <SettingsRow label={uiText("status.tts")} detail={`out ${engine.ttsChars.out} · in ${engine.ttsChars.in}`}>
          <span className="text-h3 tabular-nums text-ink">{engine.ttsChars.out + engine.ttsChars.in}</span>
        </SettingsRow>
        <SettingsRow label={uiText("status.buffered")} value={`${sec1(st.outBufferedS)} / ${sec1(st.inBufferedS)}`} />
        <SettingsRow
          label={uiText("status.sent")}
          detail={`${uiText("status.muted")} ${sec1(st.outMutedS)} / ${sec1(st.inMutedS)} · ${uiText("status.held")} ${sec1(st.heldS)}`}
          value={`${Math.round(st.outSentS || 0)} s / ${Math.round(st.inSentS || 0)} s`}
        />
        <SettingsRow
          label={uiText("status.dropped")}
          detail={`${uiText("status.underruns")}: ${st.underruns}`}
          value={String(st.droppedFrames)}
        />
      </SettingsGroup>
      <SettingsGroup title={uiText("status.log")}>
        {engine.logs.length > 0 ? (
          <div className="flex flex-col gap-2 px-4 py-3">
            <pre
              data-engine-log=""
              className="max-h-48 overflow-auto whitespace-pre-wrap font-mono text-caption text-muted select-text"
            >
              {engine.logs.join("\n")}
            </pre>
            <Button size="sm" variant="ghost" className="self-end" onClick={engine.clearLog}>
              {uiText("status.log.clear")}
            </Button>
          </div>
        ) : (
          <SettingsRow label={uiText("status.log.empty")} />
        )}
      </SettingsGroup>
    </div>
  );
}
