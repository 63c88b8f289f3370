// The expanded island's main view: the command row with the primary button,
// the language chip, the listeners and the button group; the features' lines;
// the context line, the notice, the preparation card, the captions and the
// footer. Drawn only while the island is expanded, it loads on the first idle
// moment after the bar's first paint (or when first drawn).
import { Suspense, type ReactNode } from "react";
import { Video, X } from "lucide-react";
import { platformLabel, uiText } from "../../../platform/i18n/locale";
import { inShell } from "../../../platform/bridge";
import { sameFields } from "../../../platform/store";
import { ownVoice, useAccountSelection } from "../../../features/account";
import { CaptionModeButton, CaptionsElsewhere, PrepCard } from "../../../features/captions";
import { useSettingsSelection } from "../../../features/settings";
import { stopBarPointer } from "../../../ui/bar/pointer";
import type { BarAction } from "../../../ui/bar/plugin";
import { startTimeLeftS } from "../issues/startIssue";
import { cleanDeviceName, micStatus } from "../strip/mic";
import {
  CableNotice,
  ContextStrip,
  ListenersChip,
  MicStatusDot,
  MonitorButton,
  VoiceMissingLink,
} from "../strip/Context";
import { pluginActions, pluginButtons, pluginLines } from "../plugins";
import { useBar, useBarScope, useSurface } from "../scope";
import { popOf } from "../state/surfaces";
import { IslandCaptions } from "./captionFeed";
import { IslandDivider, IslandIconButton } from "./Island";
import type { CaptionData } from "./Views";
import {
  BellButton,
  IssueCard,
  LangChip,
  LegalNotice,
  listenerCount,
  MenuButton,
  Primary,
  prepStepList,
  ProfileLead,
  SettingsButton,
  useVoiceName,
} from "./parts";

function formatEta(seconds: number): string {
  return seconds < 90 ? `${seconds} s` : `${Math.round(seconds / 60)} min`;
}

function MainIslandView({
  lead,
  primary,
  chip,
  listeners,
  buttons,
  bell,
  below,
  captionMode,
  onCaptionMode,
  monitor,
  settings,
  menu,
  context,
  notice,
  prep,
  captions,
  footer,
}: {
  /** The profile button, when signed in. */
  lead: ReactNode;
  primary: ReactNode;
  chip: ReactNode;
  listeners: ReactNode;
  /** The features' buttons (camera, meeting, phone, events). */
  buttons: ReactNode;
  bell: ReactNode;
  /** Under the command row: the features' lines (the camera line). */
  below: ReactNode;
  captionMode: string;
  onCaptionMode: () => void;
  monitor: ReactNode;
  /** The settings button. */
  settings: ReactNode;
  /** The island menu's button. */
  menu: ReactNode;
  context: ReactNode;
  notice: ReactNode;
  prep: ReactNode;
  captions: CaptionData | null;
  footer: ReactNode;
}) {
  return (
    <div data-view-main="" className="flex w-[660px] flex-col gap-2.5 px-[18px] pb-3 pt-1.5">
      <div aria-hidden className="mx-auto h-[5px] w-9 rounded-full bg-white/20" />
      <div className="flex items-center gap-2">
        <div data-command-row="" className="flex min-w-0 flex-1 items-center gap-2">
          {lead}
          <span data-tour="power">{primary}</span>
          <span data-tour="langs">{chip}</span>
          {listeners}
        </div>
        <div data-island-buttons="" className="flex items-center gap-0.5">
          <span data-tour="captions">
            <CaptionModeButton mode={captionMode} onClick={onCaptionMode} />
          </span>
          {buttons}
          <IslandDivider />
          {bell}
          {monitor}
          {settings}
          <IslandDivider />
          {menu}
        </div>
      </div>
      {below}
      {context}
      {notice}
      {prep}
      {captions ? (
        captions.mode === "island" ? (
          <div data-capbox="">
            <IslandCaptions hint={captions.readyHint} />
          </div>
        ) : (
          <CaptionsElsewhere mode={captions.mode} />
        )
      ) : null}
      <div data-no-toggle="" className="flex items-center justify-end gap-3 text-micro text-white/60">
        {footer}
      </div>
    </div>
  );
}

/** The main view: each of its parts selects what it shows. */
export function MainView() {
  const { table } = useBarScope();
  const m = useBar(
    (p) => ({
      running: p.state.running,
      listeners: listenerCount(p),
      captionMode: p.captions.mode,
      showCaptions: p.captions.showCaptions,
      preparing: p.state.preparing,
      blocking: p.state.blockingIssue !== null,
    }),
    sameFields,
  );
  return (
    <MainIslandView
      lead={<ProfileLead fromCompact={false} />}
      primary={<Primary />}
      chip={<LangChip compact={m.running && m.listeners > 0} />}
      listeners={<Listeners />}
      buttons={<FeatureButtons />}
      bell={<BellButton />}
      below={<FeatureLines />}
      captionMode={m.captionMode}
      onCaptionMode={() => table.run("captions.cycle")}
      monitor={<Monitor />}
      settings={<SettingsButton attrs={{ "data-tour": "settings" }} />}
      menu={<MenuButton />}
      context={<Context />}
      notice={<Notice />}
      prep={m.preparing ? <Prep /> : null}
      captions={m.showCaptions ? { mode: m.captionMode, showCaptions: true, readyHint: !m.blocking } : null}
      footer={<Footer />}
    />
  );
}

/** The features' lines (the camera line), each while it is wanted. */
export function FeatureLines() {
  const bar = useBar((p) => p.bar);
  return (
    <>
      {pluginLines
        .filter((l) => l.shows?.(bar) ?? true)
        .map((l) => (
          <l.Line key={l.id} bar={bar} />
        ))}
    </>
  );
}

function Listeners() {
  const { table } = useBarScope();
  const l = useBar(
    (p) => ({
      running: p.state.running,
      count: listenerCount(p),
      names: p.engine.room.names,
      langs: p.engine.room.langs,
    }),
    sameFields,
  );
  const open = popOf(useSurface()) === "link";
  if (!l.running || l.count <= 0) return null;
  return (
    <ListenersChip
      count={l.count}
      names={l.names}
      langs={l.langs}
      open={open}
      onClick={() => table.run("link.toggle")}
    />
  );
}

/**
 * The features' buttons of the island's group by their order: the actions'
 * icon buttons and the buttons a feature draws itself (the camera's, with its
 * state's dot).
 */
function FeatureButtons() {
  const bar = useBar((p) => p.bar);
  const button = (a: BarAction) => {
    const Icon = a.button!.icon;
    return (
      <IslandIconButton
        key={a.id}
        label={a.button!.title?.(bar) ?? bar.label(a.id)}
        active={a.button!.active?.(bar)}
        onClick={() => bar.run(a.id)}
        attrs={{ "data-pop-trigger": "", "data-tour": a.button!.tour, ...a.button!.attrs?.(bar) }}
      >
        <Icon size={15} />
        {a.button!.dot?.(bar) ? (
          <span aria-hidden data-button-dot="" className="absolute end-1 top-1 size-1.5 rounded-full bg-accent" />
        ) : null}
      </IslandIconButton>
    );
  };
  return (
    <>
      {[
        ...pluginActions
          .filter((a) => a.button && (a.available?.(bar) ?? true))
          .map((a) => ({ order: a.button!.order ?? 0, node: button(a) })),
        ...pluginButtons.map((b) => ({ order: b.order, node: <b.Button key={b.id} bar={bar} /> })),
      ]
        .sort((a, b) => a.order - b.order)
        .map((b) => b.node)}
    </>
  );
}

function Monitor() {
  const { table } = useBarScope();
  const enabled = useSettingsSelection((s) => s.settings.monitor.enabled === true);
  return (
    <MonitorButton
      label={table.label("monitor.toggle")}
      enabled={enabled}
      onToggle={() => table.run("monitor.toggle")}
      onPanel={() => table.run("monitor.open")}
    />
  );
}

/** The one notice the island shows: the issue card, the legal-terms notice or the virtual cable's. */
export function Notice() {
  const { issueActions } = useBarScope();
  const n = useBar(
    (p) => ({
      notice: p.state.notice,
      blockingIssue: p.state.blockingIssue,
      legal: p.legal,
      issue: p.issue,
      cable: p.cable,
    }),
    sameFields,
  );
  const { notice, blockingIssue } = n;
  if (notice === "issue" && blockingIssue)
    return (
      <Suspense fallback={null}>
        <IssueCard issue={blockingIssue} actions={issueActions} />
      </Suspense>
    );
  if (notice === "legal")
    return (
      <Suspense fallback={null}>
        <LegalNotice
          onOpen={n.legal.open}
          onClose={() => {
            n.legal.dismiss();
            if (n.issue.issue?.kind === "legal") n.issue.cancel();
          }}
        />
      </Suspense>
    );
  if (notice === "cable")
    return <CableNotice installing={n.cable.installing} failure={n.cable.failure} onInstall={n.cable.install} />;
  return null;
}

/** The preparation card while the translation gets ready, with the time left and the cancel. */
function Prep() {
  const { table } = useBarScope();
  const p = useBar(
    (p) => ({
      preparing: p.state.preparingIssue,
      readiness: p.engine.readiness,
      lane: p.state.lane,
      voice: p.engine.voice,
    }),
    sameFields,
  );
  const preparing = p.preparing;
  const eta =
    preparing?.kind === "starting"
      ? uiText("prep.eta", { t: formatEta(startTimeLeftS(preparing.etaS, preparing.elapsedS)) })
      : null;
  return (
    <PrepCard
      steps={prepStepList(p.readiness, p.lane, p.voice)}
      eta={eta}
      onCancel={preparing ? () => table.run("issue.cancel") : null}
    />
  );
}

/** The line under the command row: what the user must know first, else the call offer, else the voice and microphone. */
function Context() {
  const { table } = useBarScope();
  const c = useBar(
    (p) => ({
      notice: p.state.notice,
      running: p.state.running,
      tipShown: p.tour.tipShown,
      lastError: p.engine.lastError,
      roomPaused: p.near.roomPaused,
      phoneLive: p.near.phoneLive,
      offer: p.duties.call.offer,
      showCaptions: p.captions.showCaptions,
      micIssue: p.engine.state.micIssue,
      pttEnabled: p.engine.state.pttEnabled,
      voicePrep: p.engine.voicePrep,
      voiceMode: p.voiceMode,
      cable: p.cable,
    }),
    sameFields,
  );
  const signedIn = useAccountSelection((a) => a.user !== null);
  const surface = useSurface();
  const voiceName = useVoiceName();
  if (c.notice && !c.tipShown) return null;
  if (!signedIn && inShell) return <div className="text-caption text-white/70">{uiText("account.required")}</div>;
  if (c.lastError) return <div className="truncate text-caption text-white/70">{c.lastError}</div>;
  if (c.roomPaused && !c.running)
    return (
      <div data-in-room-paused="" className="truncate text-caption text-white/70">
        {uiText("bar.inRoom.paused")}
      </div>
    );
  if (c.offer && !c.showCaptions && !c.phoneLive && surface !== "sala" && !c.tipShown)
    return (
      <div data-call-offer="" className="flex items-center gap-2 text-caption text-white/80">
        <Video size={14} className="shrink-0 text-accent" aria-hidden />
        <span className="min-w-0 flex-1 truncate">{uiText("meet.detect")}</span>
        <button
          type="button"
          data-call-invite=""
          {...stopBarPointer}
          className="shrink-0 font-semibold text-accent hover:underline"
          onClick={() => table.run("call.invite")}
        >
          {table.label("call.invite")}
        </button>
        <button
          type="button"
          aria-label={table.label("call.later")}
          title={table.label("call.later")}
          data-call-later=""
          {...stopBarPointer}
          className="inline-flex size-5 shrink-0 items-center justify-center rounded-full text-white/60 hover:bg-white/10 hover:text-white"
          onClick={() => table.run("call.later")}
        >
          <X size={12} />
        </button>
      </div>
    );
  const micName =
    cleanDeviceName(c.micIssue?.kind === "fallback" ? c.micIssue.device : c.cable.systemMic) ||
    uiText("ctx.mic.default");
  return (
    <ContextStrip
      voiceName={voiceName}
      voiceTitle={table.label("voice.toggle")}
      voicePrep={c.running && c.voicePrep && c.voiceMode !== "original"}
      voiceOpen={popOf(surface) === "lang"}
      onVoice={() => table.run("voice.toggle")}
      micName={micName}
      onMic={() => table.run("settings.mic")}
      cable={c.cable}
      onInstallCable={c.cable.install}
      hint={c.running && c.pttEnabled ? uiText("bar.hint.ptt") : null}
    />
  );
}

/** The footer: the voice's preparation, a missing own voice, the microphone's status and the version or its update. */
function Footer() {
  const { table } = useBarScope();
  const f = useBar(
    (p) => ({
      phase: p.state.phase,
      translating: p.state.translating,
      status: p.engine.state,
      voiceUnrecognized: p.engine.voiceUnrecognized,
      systemMic: p.cable.systemMic,
      platform: p.system.platform,
      voiceMode: p.voiceMode,
      offered: p.updates.offered,
      version: p.version,
    }),
    sameFields,
  );
  const noOwnVoice = useAccountSelection(
    (a) => !!a.user && !!a.profile && a.voiceChoice === "auto" && ownVoice(a.voices) === null,
  );
  const langOpen = popOf(useSurface()) === "lang";
  const { phase, translating, offered } = f;
  const status = micStatus(f.status, {
    os: platformLabel(f.platform),
    voiceUnrecognized: f.voiceUnrecognized,
    systemMic: f.systemMic,
  });
  return (
    <>
      {phase === "voice" ? <span>{uiText("bar.voicePrep.tip")}</span> : null}
      {noOwnVoice && phase !== "voice" && f.voiceMode !== "original" ? (
        <VoiceMissingLink open={langOpen} onOpen={() => table.run("lang.voice")} />
      ) : null}
      {status ? (
        <MicStatusDot
          status={status}
          phase={phase}
          onOpen={(k) => table.run(k === "voice-unrecognized" ? "lang.home" : "settings.mic")}
        />
      ) : null}
      {offered ? (
        <button
          type="button"
          data-version="update"
          title={translating ? uiText("island.update.busy") : undefined}
          onClick={() => table.run("update.install")}
          {...stopBarPointer}
          className="font-semibold text-accent-ink hover:underline"
        >
          {uiText("island.update", { current: f.version, next: offered })}
        </button>
      ) : f.version ? (
        <span data-version="current" className="select-text">
          v{f.version}
        </span>
      ) : null}
    </>
  );
}
