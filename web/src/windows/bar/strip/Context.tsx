// The line under the island's command row and the main view's other
// controls: the context strip (voice, microphone, virtual microphone), the
// microphone status dot, the virtual-microphone notice, the hearing button,
// the missing-voice link and the listeners chip. Drawn only while the island
// is expanded, they load with the main view.
import { useRef, useState } from "react";
import { Check, ChevronDown, Headphones, LoaderCircle, Mic, MicOff, TriangleAlert, Users, Volume2 } from "lucide-react";
import { formatLanguageList, formatNameList, type BarEngineState } from "../../../features/engine";
import { languageName, uiText } from "../../../platform/i18n/locale";
import { stopBarPointer } from "../../../ui/bar/pointer";
import type { MicStatus } from "./mic";

// A button holding a name cut with an ellipsis clips its content itself: the
// web engine reports a button that holds a clipping box (the cut name) hundreds
// of pixels wider to the left than it is drawn, unless the button clips too, so
// a screen reader's or a pointer-driving tool's click at its reported centre
// hit the desktop.
const CLIPS = "overflow-clip";

export interface CableState {
  present: boolean;
  installing: boolean;
  failure: string | null;
  label: string | null;
}

export function ContextStrip({
  voiceName,
  voiceTitle,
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
  /** The voice button's name and tooltip (its action's label). */
  voiceTitle: string;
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
        title={voiceTitle}
        onClick={onVoice}
        {...stopBarPointer}
        className={`inline-flex max-w-[300px] shrink-0 items-center gap-1 hover:text-white ${CLIPS}`}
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
        className={`inline-flex min-w-0 flex-1 items-center gap-1 hover:text-white ${CLIPS}`}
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
  label,
  enabled,
  onToggle,
  onPanel,
}: {
  /** Its name (its action's label). */
  label: string;
  enabled: boolean;
  onToggle: () => void;
  onPanel: () => void;
}) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [held, setHeld] = useState(false);
  const tip = `${enabled ? uiText("bar.monitor.on") : label} — ${uiText("bar.monitor.hold")}`;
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
      // The keyboard's Enter and Space and a screen reader's action click
      // without a pointer (no press count): they turn it on and off too. A
      // pointer's click was already handled on release.
      onClick={(e) => {
        if (e.detail === 0) onToggle();
      }}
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
