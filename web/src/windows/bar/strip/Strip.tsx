// The controls of the bar's first row and the line under it: the primary
// button, the language chip, the sound wave, the context strip, the
// microphone status dot and the virtual-microphone notice.
import { useLayoutEffect, useRef, useState } from "react";
import {
  Check,
  ChevronDown,
  CircleAlert,
  Headphones,
  LoaderCircle,
  Mic,
  MicOff,
  Power,
  RotateCw,
  ShieldAlert,
  TriangleAlert,
  Users,
  Volume2,
} from "lucide-react";
import { FlagIcon } from "../../../ui/flags";
import { animateWave } from "../../../ui/motion";
import { formatLanguageList, formatNameList, languageShortLabel } from "../../../features/engine/languages";
import { languageName, uiText } from "../../../platform/i18n/locale";
import type { BarEngineState } from "../../../features/engine/readiness";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { issueTitle, type StartIssue } from "../issues/startIssue";
import type { EngineKind } from "../rules";
import { averageDelay, primaryState, type MicStatus } from "./primary";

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
    <span ref={ref} className="wave" data-quiet={quiet ? "true" : "false"} style={style} aria-hidden>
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

export interface CableState {
  present: boolean;
  installing: boolean;
  failure: string | null;
  label: string | null;
}

export function ContextStrip({
  voiceName,
  voicePrep,
  voiceOpen,
  onVoice,
  micName,
  onMic,
  cable,
  onInstallCable,
  hint,
}: {
  voiceName: string;
  voicePrep: boolean;
  voiceOpen: boolean;
  onVoice: () => void;
  micName: string;
  onMic: () => void;
  cable: CableState;
  onInstallCable: () => void;
  hint: string | null;
}) {
  const vmic = cable.label || "Velmora Microfone";
  const vmicTip = /velmora/i.test(vmic)
    ? uiText("audio.cable.detail", { name: vmic })
    : uiText("audio.cable.detail.generic");
  return (
    <div
      data-context-line=""
      data-no-toggle=""
      className="flex min-w-0 flex-nowrap items-center gap-2 whitespace-nowrap text-caption text-white/80"
    >
      <button
        type="button"
        data-ctx="voice"
        data-tour="voice"
        data-pop-trigger=""
        aria-expanded={voiceOpen}
        title={uiText("ctx.voice.title")}
        onClick={onVoice}
        {...stopBarPointer}
        className="inline-flex max-w-[300px] shrink-0 items-center gap-1 hover:text-white"
      >
        {voicePrep ? (
          <span title={uiText("ctx.voice.preparing.tip")} className="inline-flex items-center gap-1">
            <span className="vt-pulse size-1.5 rounded-full bg-info" />
            {uiText("ctx.voice.preparing")}
          </span>
        ) : (
          <>
            <Volume2 size={13} />
            <span>{uiText("ctx.voice")}</span>
            <b className="min-w-0 truncate font-semibold text-white">{voiceName}</b>
          </>
        )}
        <ChevronDown size={12} />
      </button>
      <button
        type="button"
        data-ctx="mic"
        data-tour="mic"
        title={uiText("ctx.mic.title", { name: micName })}
        onClick={onMic}
        {...stopBarPointer}
        className="inline-flex min-w-0 flex-1 items-center gap-1 hover:text-white"
      >
        <Mic size={13} className="shrink-0" />
        <span className="min-w-0 truncate">{micName}</span>
      </button>
      {cable.present ? (
        <span
          data-ctx="vmic"
          data-tour="vmic"
          data-vmic="ready"
          title={vmicTip}
          className="inline-flex shrink-0 items-center gap-1 rounded-full bg-white/10 px-1.5"
        >
          <Check size={12} className="text-accent" />
          {uiText("bar.vmic.ready")}
        </span>
      ) : (
        <button
          type="button"
          data-ctx="vmic"
          data-tour="vmic"
          data-vmic="missing"
          disabled={cable.installing}
          title={cable.failure ?? uiText("audio.cable.missing.detail")}
          onClick={onInstallCable}
          {...stopBarPointer}
          className="inline-flex shrink-0 items-center gap-1 rounded-full bg-warning-soft px-1.5 text-warning-ink disabled:opacity-45"
        >
          {cable.installing ? <LoaderCircle size={12} className="vt-spin" /> : <TriangleAlert size={12} />}
          {uiText(cable.installing ? "audio.cable.installing" : "bar.vmic.missing")}
        </button>
      )}
      {hint ? <span className="min-w-0 truncate text-white/50">{hint}</span> : null}
    </div>
  );
}

const lineText = (l: MicStatus["lines"][number]) => (typeof l === "string" ? l : uiText(l[0], l[1]));

export function micStatusText(s: MicStatus): string {
  return s.lines
    .map((l) => {
      if (typeof l !== "string" && l[0] === "mic.chip.fallback.title" && !l[1]?.wanted) {
        return uiText(l[0], { ...l[1], wanted: uiText("issue.mic.default") });
      }
      return lineText(l);
    })
    .filter(Boolean)
    .join("\n");
}

export function MicStatusDot({
  status,
  onOpen,
  phase,
}: {
  status: MicStatus;
  onOpen: (kind: MicStatus["kind"]) => void;
  phase: BarEngineState;
}) {
  const text = micStatusText(status);
  let dot = status.tone === "ok" ? "bg-accent" : status.tone === "warn" ? "bg-warning" : "bg-danger";
  if (status.tone === "ok" && phase === "voice") dot = "bg-warning";
  if (status.tone === "ok" && phase === "connecting") dot = "bg-info";
  return (
    <button
      type="button"
      data-mic-status={status.tone}
      data-mic-kind={status.kind}
      aria-label={text}
      title={text}
      onClick={() => onOpen(status.kind)}
      {...stopBarPointer}
      className="inline-flex items-center gap-1 text-white/70 hover:text-white"
    >
      {status.tone === "danger" ? <MicOff size={13} /> : <Mic size={13} />}
      <span className={`size-1.5 rounded-full ${dot} ${status.tone !== "ok" ? "vt-pulse" : ""}`} />
    </button>
  );
}

export function CableNotice({
  installing,
  failure,
  onInstall,
}: {
  installing: boolean;
  failure: string | null;
  onInstall: () => void;
}) {
  return (
    <div
      data-notice="cable"
      data-no-toggle=""
      className="flex items-center gap-2 rounded-[10px] bg-white/[0.06] px-3 py-2 text-caption"
    >
      <span className="size-2 shrink-0 rounded-full bg-warning" />
      <div className="min-w-0 flex-1">
        <div className="font-semibold">{uiText("island.cable.title")}</div>
        <div className="truncate text-white/70">
          {installing ? uiText("audio.cable.installing") : (failure ?? uiText("island.cable.detail"))}
        </div>
      </div>
      <button
        type="button"
        disabled={installing}
        onClick={onInstall}
        {...stopBarPointer}
        className="rounded-full bg-accent px-3 py-1 font-semibold text-on-accent disabled:opacity-45"
      >
        {uiText("island.cable.install")}
      </button>
    </div>
  );
}

/** The hearing button: a short press toggles hearing, holding it opens its panel. */
export function MonitorButton({
  enabled,
  onToggle,
  onPanel,
}: {
  enabled: boolean;
  onToggle: () => void;
  onPanel: () => void;
}) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [held, setHeld] = useState(false);
  const label = uiText("bar.monitor");
  const tip = `${uiText(enabled ? "bar.monitor.on" : "bar.monitor")} — ${uiText("bar.monitor.hold")}`;
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  return (
    <button
      type="button"
      data-tour="monitor"
      data-pop-trigger=""
      aria-label={label}
      aria-pressed={enabled}
      title={tip}
      onPointerDown={(e) => {
        e.stopPropagation();
        // Only the main button presses; the right one has its own menu action.
        if (e.button !== 0) return;
        setHeld(false);
        cancel();
        timer.current = setTimeout(() => {
          setHeld(true);
          onPanel();
        }, 350);
      }}
      onPointerUp={(e) => {
        e.stopPropagation();
        if (e.button !== 0) return;
        cancel();
        if (!held) onToggle();
      }}
      onPointerLeave={cancel}
      onContextMenu={(e) => {
        e.preventDefault();
        onPanel();
      }}
      className="inline-flex size-7 items-center justify-center rounded-full text-white/80 hover:bg-white/10"
    >
      <Headphones size={15} fill={enabled ? "currentColor" : "none"} />
    </button>
  );
}

/** The footer's notice for a user with no voice of their own: it opens the voice page. */
export function VoiceMissingLink({ open, onOpen }: { open: boolean; onOpen: () => void }) {
  return (
    <button
      type="button"
      data-voice-missing=""
      data-pop-trigger=""
      aria-expanded={open}
      onClick={onOpen}
      {...stopBarPointer}
      className="inline-flex min-w-0 items-center gap-1.5 text-white/80 hover:text-white"
    >
      <span aria-hidden className="size-1.5 shrink-0 rounded-full bg-warning" />
      <span className="truncate">{uiText("bar.voice.missing")}</span>
    </button>
  );
}

/** Who listens to the user's events link: the count and their languages; it opens the link's card. */
export function ListenersChip({
  count,
  names,
  langs,
  open,
  onClick,
}: {
  count: number;
  names: readonly { name: string; lang: string }[];
  langs: readonly string[];
  open: boolean;
  onClick: () => void;
}) {
  const text = uiText("bar.listeners", { n: count });
  const tip = names.length ? formatNameList(names, languageName, uiText("bar.listeners.anon")) : text;
  const languages = formatLanguageList(langs, languageName);
  return (
    <button
      type="button"
      data-listeners={count}
      data-pop-trigger=""
      aria-expanded={open}
      title={tip}
      onClick={onClick}
      {...stopBarPointer}
      className="inline-flex h-[26px] min-w-0 items-center gap-1 rounded-full bg-white/10 px-2 text-caption text-white hover:bg-white/15"
    >
      <Users aria-hidden size={13} className="shrink-0" />
      <span className="shrink-0 font-semibold">{text}</span>
      {languages ? <span className="truncate text-white/80">{languages}</span> : null}
    </button>
  );
}
