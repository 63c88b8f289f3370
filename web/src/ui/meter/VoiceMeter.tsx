// The live voice meter: a verdict in words with a tip, the level bar over its
// three zones with a held peak, and the last six seconds of history.

import { useEffect, useRef } from "react";
import { uiText } from "../../platform/i18n/locale";
import { drawHistory } from "./history";
import { fillRatio, levelBand, meterConstants as C, type MeterReading, type MeterState } from "./meterModel";

export type MeterCopy = Partial<
  Record<
    MeterState | `${"low" | "hot" | "noise" | "dead"}Tip` | "off" | "scaleSil" | "scaleLow" | "scaleOk" | "scaleHot",
    string
  >
>;

/** The meter's words in the page's language. */
export function meterCopy(): MeterCopy {
  return {
    ok: uiText("meter.ok"),
    wait: uiText("meter.wait"),
    low: uiText("meter.low"),
    hot: uiText("meter.hot"),
    noise: uiText("meter.noise"),
    dead: uiText("meter.dead"),
    lowTip: uiText("meter.low.tip"),
    hotTip: uiText("meter.hot.tip"),
    noiseTip: uiText("meter.noise.tip"),
    deadTip: uiText("meter.dead.tip"),
    off: uiText("meter.off"),
    scaleSil: uiText("meter.scale.sil"),
    scaleLow: uiText("meter.scale.low"),
    scaleOk: uiText("meter.scale.ok"),
    scaleHot: uiText("meter.scale.hot"),
  };
}

const STATE_COLOUR: Readonly<Record<MeterState, string>> = {
  ok: "var(--accent-ink)",
  wait: "var(--subtle)",
  low: "var(--warning)",
  noise: "var(--warning)",
  hot: "var(--danger)",
  dead: "var(--danger)",
};

const LEVEL_COLOUR = { low: "#ffb900", ok: "#9be01f", hot: "#ff6961", sil: "var(--subtle)" } as const;

export interface VoiceMeterProps {
  size?: "full" | "compact";
  reading: MeterReading | null;
  copy?: MeterCopy;
  device?: string;
  /** Shown alone, with the meter marked "off", while there is no reading. */
  off?: string;
  className?: string;
}

const pct = (r: number) => `${(r * 100).toFixed(2)}%`;

export function VoiceMeter({ size = "full", reading, copy = meterCopy(), device, off, className }: VoiceMeterProps) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const state: MeterState = reading?.state ?? "wait";
  const isOff = !reading && !!off;
  const label = copy[state] ?? state;
  const tip = state === "ok" || state === "wait" ? undefined : copy[`${state}Tip`];
  const full = size === "full";
  useEffect(() => {
    if (reading && !isOff) drawHistory(canvas.current, reading.history, false, true);
  });
  const sil = fillRatio(C.silDb);
  const low = fillRatio(C.lowDb);
  const hot = fillRatio(C.hotDb);
  return (
    <div
      role="meter"
      aria-label={uiText("meter.name")}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={reading ? Math.round(reading.fill * 100) : 0}
      aria-valuetext={isOff ? off : label}
      data-voice-meter={isOff ? "off" : state}
      data-size={size}
      className={["flex flex-col gap-1.5", className].filter(Boolean).join(" ")}
      style={{ ["--meter-colour" as string]: STATE_COLOUR[state] }}
    >
      {isOff ? (
        <p className="text-caption text-muted">{off}</p>
      ) : (
        <>
          <div className="flex min-w-0 items-center gap-2 text-caption">
            <span aria-hidden className="size-2 shrink-0 rounded-full" style={{ background: STATE_COLOUR[state] }} />
            <span className="font-medium text-ink">{label}</span>
            {full && tip ? <span className="min-w-0 truncate text-muted">{tip}</span> : null}
            {device ? (
              <span className="ms-auto truncate text-subtle" style={{ maxWidth: "45%" }} title={device}>
                {device}
              </span>
            ) : null}
          </div>
          <div className="relative h-2 overflow-hidden rounded-full bg-surface-3">
            <span
              className="absolute inset-y-0"
              style={{ insetInlineStart: pct(sil), width: pct(low - sil), background: "#ffb900", opacity: 0.13 }}
            />
            <span
              className="absolute inset-y-0"
              style={{ insetInlineStart: pct(low), width: pct(hot - low), background: "#9be01f", opacity: 0.16 }}
            />
            <span
              className="absolute inset-y-0"
              style={{ insetInlineStart: pct(hot), width: pct(1 - hot), background: "#ff6961", opacity: 0.16 }}
            />
            {reading ? (
              <span
                data-meter-fill
                className="absolute inset-y-0 start-0 rounded-full"
                style={{ width: pct(reading.fill), background: LEVEL_COLOUR[levelBand(reading.fillDb)] }}
              />
            ) : null}
            {reading && state !== "dead" ? (
              <span
                data-meter-peak
                className="absolute inset-y-0"
                style={{
                  insetInlineStart: pct(reading.peak),
                  width: reading.peakClip ? 3 : 2,
                  background: reading.peakClip ? "var(--danger)" : "var(--ink)",
                  opacity: reading.peakClip ? 1 : 0.85,
                }}
              />
            ) : null}
          </div>
          {full ? (
            <div className="relative h-3.5 text-micro text-subtle" aria-hidden>
              {[
                [sil / 2, copy.scaleSil],
                [(sil + low) / 2, copy.scaleLow],
                [(low + hot) / 2, copy.scaleOk],
                [(hot + 1) / 2, copy.scaleHot],
              ].map(([at, word], i) => (
                <span
                  key={i}
                  className="absolute -translate-x-1/2 rtl:translate-x-1/2"
                  style={{ insetInlineStart: pct(at as number) }}
                >
                  {word}
                </span>
              ))}
            </div>
          ) : null}
          <canvas ref={canvas} aria-hidden className="w-full" style={{ height: full ? 34 : 26 }} />
        </>
      )}
    </div>
  );
}
