// The controls of the bar's first row, which the compact island shows too: the
// primary button, the language chip and the sound wave (the line under the
// row and the main view's other controls: ./Context).
import { useLayoutEffect, useRef } from "react";
import { CircleAlert, LoaderCircle, MicOff, Power, RotateCw, ShieldAlert } from "lucide-react";
import { FlagIcon } from "../../../ui/flags";
import { animateWave } from "../../../ui/motion";
import { languageShortLabel, type BarEngineState } from "../../../features/engine";
import { languageName, uiText } from "../../../platform/i18n/locale";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { issueTitle, type StartIssue } from "../issues/startIssue";
import type { EngineKind } from "../engine/barState";
import { averageDelay, primaryState } from "./primary";

/** Microphone level on the meter's scale: -60 dB is 0, 0 dB is 1. */
export const meterLevel = (db: number): number => Math.min(1, Math.max(0, (db + 60) / 60));
export const QUIET_DB = -50;

/**
 * The sound wave. `level` is the level (0..1) or a reader of the newest one:
 * a reader lets the level move without the wave, or what holds it, rendering.
 */
export function WaveMeter({
  level,
  quiet,
  color,
  bars = 4,
}: {
  level: number | (() => number);
  quiet: boolean;
  color: string;
  bars?: number;
}) {
  const style = { "--wave-color": quiet ? "var(--control-off)" : color } as React.CSSProperties;
  const ref = useRef<HTMLSpanElement>(null);
  // The wave's clock reads the newest level at its next picture.
  const levelNow = useRef(level);
  levelNow.current = level;
  useLayoutEffect(
    () =>
      ref.current
        ? animateWave(
            ref.current,
            () => {
              const l = levelNow.current;
              return typeof l === "function" ? l() : l;
            },
            quiet,
          )
        : undefined,
    [quiet],
  );
  return (
    <span ref={ref} className="wave" data-quiet={quiet ? "true" : "false"} data-paint-only="" style={style} aria-hidden>
      {Array.from({ length: bars }, (_, i) => (
        <i key={i} />
      ))}
    </span>
  );
}

export interface PrimaryButtonProps {
  engine: {
    state: { status: string; passthrough: boolean; micDb: number };
    sentences: readonly { latency?: Record<string, unknown> }[];
  };
  kind: EngineKind;
  phase: BarEngineState;
  issue: StartIssue | null;
  disabled: boolean;
  onPower: () => void;
  roomPaused: boolean;
  /** Reads the newest microphone level (0..1) for the wave; without it the wave shows `engine.state.micDb`. */
  level?: () => number;
}

const TONE_CLASS: Record<string, string> = {
  off: "bg-accent text-on-accent",
  busy: "bg-white/10 text-white",
  voice: "bg-white/10 text-white ring-1 ring-accent hover:ring-danger",
  live: "bg-accent text-on-accent hover:bg-danger hover:text-white",
  warn: "bg-warning-soft text-warning-ink ring-1 ring-warning",
  danger: "bg-danger-soft text-danger ring-1 ring-danger",
};

function IssueIcon({ issue }: { issue: StartIssue | null }) {
  switch (issue?.kind) {
    case "blocked":
      return <ShieldAlert size={14} />;
    case "retrying":
      return <RotateCw size={14} />;
    case "slow":
      return <LoaderCircle size={14} className="vt-spin" />;
    case "mic":
      return <MicOff size={14} />;
    default:
      return <CircleAlert size={14} />;
  }
}

export function PrimaryButton({
  engine,
  kind,
  phase,
  issue,
  disabled,
  onPower,
  roomPaused,
  level,
}: PrimaryButtonProps) {
  const { state } = engine;
  const running = state.status === "running";
  const p = primaryState({ status: state.status, passthrough: state.passthrough, kind, issue, phase });
  const name = uiText(running ? "bar.off" : "bar.on");
  const word = uiText(p.text);
  const tips = [name];
  if (phase === "voice") tips.push(uiText("bar.voicePrep.tip"));
  if (issue) {
    const [k, v] = issueTitle(issue);
    tips.push(uiText(k, v));
  }
  const delay = averageDelay(engine.sentences);
  if (delay) tips.push(uiText("bar.latency", { s: delay }));
  const swaps = p.tone === "live" || p.tone === "voice";
  let icon;
  if (p.tone === "off") icon = <Power size={14} />;
  else if (p.tone === "busy") icon = <LoaderCircle size={14} className="vt-spin" />;
  else if (swaps)
    icon = (
      <WaveMeter
        level={level ?? meterLevel(state.micDb)}
        quiet={state.micDb < QUIET_DB}
        color={p.tone === "live" ? "var(--on-accent)" : "var(--accent-ink)"}
      />
    );
  else icon = <IssueIcon issue={issue} />;
  return (
    <button
      type="button"
      data-primary={p.tone}
      data-status={roomPaused && !running ? "in-room" : p.tone}
      data-issue={issue?.kind ?? ""}
      aria-label={word === name ? name : `${word}, ${name}`}
      title={tips.join("\n")}
      disabled={disabled}
      onClick={onPower}
      {...stopBarPointer}
      className={`group inline-flex h-[30px] shrink-0 items-center gap-1.5 rounded-full px-3 text-caption font-semibold disabled:opacity-45 ${TONE_CLASS[p.tone]}`}
    >
      <span className={`inline-flex items-center gap-1.5 ${swaps ? "group-hover:hidden" : ""}`}>
        {icon}
        <span>{word}</span>
      </span>
      {swaps ? (
        <span className="hidden items-center gap-1.5 group-hover:inline-flex">
          <span className="size-3 rounded-[3px] bg-current" />
          <span>{uiText("bar.off.short")}</span>
        </span>
      ) : null}
    </button>
  );
}

export function LanguageChip({
  langs,
  voiceMode,
  voiceName,
  quality,
  open,
  onClick,
  compact,
}: {
  langs: { mine: string; target: string };
  voiceMode: string;
  voiceName?: string | null;
  quality?: number | null;
  open: boolean;
  onClick: () => void;
  compact?: boolean;
}) {
  const original = voiceMode === "original";
  const mine = languageName(langs.mine);
  let tip: string;
  if (original) {
    tip = uiText("chip.tip.original", { mine });
  } else {
    const parts = [uiText("chip.tip", { mine, target: languageName(langs.target) })];
    if (voiceName) parts.push(uiText("chip.tip.voice", { voice: voiceName }));
    if (quality) parts.push(uiText("chip.tip.quality", { n: quality }));
    tip = parts.join(" · ");
  }
  // What the chip writes, so that its accessible name starts with what one sees.
  const seen =
    compact || original
      ? ""
      : `${languageShortLabel(langs.mine, langs.target)} → ${languageShortLabel(langs.target, langs.mine)}`;
  return (
    <button
      type="button"
      data-pop-trigger=""
      data-lang-compact={compact ? "1" : undefined}
      aria-expanded={open}
      aria-label={seen ? `${seen}: ${tip}` : tip}
      title={tip}
      onClick={onClick}
      {...stopBarPointer}
      className="inline-flex h-[26px] shrink-0 items-center gap-1 rounded-full bg-white/10 px-2 text-caption font-semibold text-white hover:bg-white/15"
    >
      <FlagIcon lang={langs.mine} size={16} />
      {!compact && !original ? <span>{languageShortLabel(langs.mine, langs.target)}</span> : null}
      {original ? (
        <span className="text-white/80">
          <span aria-hidden>· </span>
          {uiText("chip.original")}
        </span>
      ) : (
        <>
          <span className="inline-block text-accent rtl:-scale-x-100">→</span>
          <FlagIcon lang={langs.target} size={16} />
          {!compact ? <span>{languageShortLabel(langs.target, langs.mine)}</span> : null}
        </>
      )}
    </button>
  );
}
