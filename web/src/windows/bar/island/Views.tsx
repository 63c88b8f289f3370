// The island's compact forms and the listening pill (the main island view:
// ./MainView). The island's body and compact form decide which one shows and
// hand them their data.
import type { ReactNode } from "react";
import { ChevronDown, GripVertical, Mic, MicOff } from "lucide-react";
import { uiText } from "../../../platform/i18n/locale";
import { PrepCard, type PrepStepView } from "../../../features/captions";
import type { BarEngineState } from "../../../features/engine";
import { IssuePill, type IssueActions } from "../issues/IssueViews";
import type { StartIssue } from "../issues/startIssue";
import type { EngineKind } from "../engine/barState";
import { IslandCloseButton } from "./Island";
import { WaveMeter } from "../strip/Strip";
import { PillCaptions } from "./captionFeed";

/** Where the bar shows captions; the captions themselves come from the caption feed (./captionFeed). */
export interface CaptionData {
  mode: string;
  showCaptions: boolean;
  /**
   * Whether "Go ahead, speak." stands in for captions not yet there: not while
   * an issue (no microphone, a failed start) says the translation cannot hear.
   */
  readyHint: boolean;
}

export function phaseDotClass(kind: EngineKind, status: string, phase: BarEngineState): string {
  if (kind === "alert") return "bg-danger";
  if (status === "starting") return "bg-info";
  if (phase === "connecting") return "bg-info vt-pulse";
  if (phase === "voice") return "bg-warning";
  if (phase === "live") return "bg-accent";
  return "bg-control-off";
}

/**
 * The status form's dot: by the engine's kind, and for a translating engine by
 * its connection (the lane state the tray's tone follows too).
 */
export function statusDotClass(kind: EngineKind, connection: string | null): string {
  switch (kind) {
    case "alert":
      return "bg-danger";
    case "busy":
      return "bg-info vt-pulse";
    case "on":
    case "listening":
      if (connection === "reconnecting") return "bg-warning vt-pulse";
      if (connection === "connecting") return "bg-info vt-pulse";
      return "bg-accent";
    default:
      return "bg-control-off";
  }
}

export function CompactPill({
  org,
  lead,
  primary,
  chip,
  status,
  kind,
  phase,
  menuOpen,
  menuLabel,
  onMenu,
  issue,
  issueActions,
  preparing,
  prepSteps,
  captions,
  compactMode,
}: {
  /** The organisation's icon, when its brand has one. */
  org: ReactNode;
  lead: ReactNode;
  primary: ReactNode;
  chip: ReactNode;
  status: string;
  kind: EngineKind;
  phase: BarEngineState;
  menuOpen: boolean;
  menuLabel: string;
  onMenu: () => void;
  issue: StartIssue | null;
  issueActions: IssueActions;
  preparing: boolean;
  prepSteps: PrepStepView[];
  captions: CaptionData;
  compactMode: string;
}) {
  const pillCaption = compactMode !== "buttons" && captions.mode === "island" && captions.showCaptions;
  return (
    <div data-compact="pill" className="flex flex-col gap-1 px-2 py-[3px]">
      <div className="flex h-[31px] flex-nowrap items-center gap-1.5">
        <GripVertical size={14} className="shrink-0 text-white/40" aria-hidden />
        {org}
        {lead}
        {primary}
        {chip}
        <span className="group relative inline-flex size-3.5 shrink-0 items-center justify-center">
          <span
            data-phase-dot={phase}
            title={phase === "voice" ? uiText("bar.voicePrep.tip") : undefined}
            className={`size-1.5 rounded-full ${phaseDotClass(kind, status, phase)} ${menuOpen ? "invisible" : "group-hover:invisible"}`}
          />
          <span className={`absolute inset-0 ${menuOpen ? "" : "hidden group-hover:block"}`}>
            <IslandCloseButton small label={menuLabel} open={menuOpen} onClick={onMenu} />
          </span>
        </span>
        {issue ? <IssuePill issue={issue} actions={issueActions} /> : null}
      </div>
      {preparing ? (
        <div data-pill-prep="" className="w-[300px] pb-1.5">
          <PrepCard steps={prepSteps} compact />
        </div>
      ) : pillCaption ? (
        <div data-pill-caption="" className="w-[420px] px-1 pb-2">
          <PillCaptions hint={captions.readyHint} />
        </div>
      ) : null}
    </div>
  );
}

/**
 * The compact form while a call, a meeting or a room holds the bar: what holds
 * it (the features' pill, or the in-room label), the wave and the status dot.
 */
export function CompactStatus({
  org,
  pill,
  running,
  wave,
  kind,
  dotClass,
  menuOpen,
  menuLabel,
  onMenu,
  issue,
}: {
  org: ReactNode;
  /** The phone, meeting or room pill, or the in-room label. */
  pill: ReactNode;
  running: boolean;
  wave: ReactNode;
  kind: EngineKind;
  dotClass: string;
  menuOpen: boolean;
  menuLabel: string;
  onMenu: () => void;
  issue: ReactNode;
}) {
  return (
    <div data-compact="status" className="flex h-[37px] flex-nowrap items-center gap-1.5 px-3">
      <GripVertical size={14} className="shrink-0 text-white/40" aria-hidden />
      {org}
      {pill ?? (running ? <Mic size={14} aria-hidden /> : <MicOff size={14} aria-hidden />)}
      {/* What holds the bar opens with a click on the island: the chevron says
          so, where the pill form's own controls say what they open. */}
      <ChevronDown data-open-hint="" size={12} className="-ms-1 shrink-0 text-white/50" aria-hidden />
      {wave}
      <span className="group relative inline-flex size-3.5 shrink-0 items-center justify-center">
        <span
          data-status-dot={kind}
          className={`size-1.5 rounded-full ${dotClass} ${menuOpen ? "invisible" : "group-hover:invisible"}`}
        />
        <span className={`absolute inset-0 ${menuOpen ? "" : "hidden group-hover:block"}`}>
          <IslandCloseButton small label={menuLabel} open={menuOpen} onClick={onMenu} />
        </span>
      </span>
      {issue}
    </div>
  );
}

const MODIFIERS = ["Ctrl", "Alt", "Shift", "Win"];

/** Each key once, modifiers first in their fixed order, then the others alphabetically. */
export function orderedKeys(keys: readonly string[]): string[] {
  const unique = [...new Set(keys)];
  const mods = MODIFIERS.filter((m) => unique.includes(m));
  const rest = unique.filter((k) => !MODIFIERS.includes(k)).sort();
  return [...mods, ...rest];
}

export function ListeningPill({
  level,
  keys,
  partial,
  latched,
}: {
  level: number | (() => number);
  keys: readonly string[];
  partial: string;
  latched: boolean;
}) {
  return (
    <div data-view-listening="" className="flex min-h-[37px] min-w-[126px] items-center gap-2 px-3 text-caption">
      <WaveMeter level={level} quiet={false} color="var(--accent)" bars={5} />
      <span className="font-semibold">{uiText("bar.status.listening")}</span>
      <span className="flex gap-0.5">
        {orderedKeys(keys).map((k) => (
          <kbd key={k} className="rounded-[4px] border border-white/25 bg-white/10 px-1 text-micro">
            {k}
          </kbd>
        ))}
      </span>
      {partial ? <span className="max-w-[220px] truncate italic text-white/80">{partial}…</span> : null}
      {!latched ? <span className="text-white/60">{uiText("bar.ptt.finishing")}</span> : null}
    </div>
  );
}
