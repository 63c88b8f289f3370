// The expanded island's main view: the command row with the primary button,
// the language chip, the listeners and the button group; the features' lines;
// the context line, the notice, the preparation card, the captions and the
// footer. Drawn only while the island is expanded, it loads on the first idle
// moment after the bar's first paint (or when first drawn).
import { Suspense, type ReactNode } from "react";
import { Settings as SettingsIcon, Video, X } from "lucide-react";
import { platformLabel, uiText } from "../../../platform/i18n/locale";
import { inShell } from "../../../platform/bridge";
import { ownVoice } from "../../../features/account";
import { CaptionModeButton, CaptionsElsewhere, PrepCard } from "../../../features/captions/controls";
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
import { useBarScope } from "../scope";
import { IslandCaptions } from "./captionFeed";
import { IslandCloseButton, IslandDivider, IslandIconButton } from "./Island";
import type { CaptionData } from "./Views";
import {
  BellButton,
  IssueCard,
  LangChip,
  LegalNotice,
  listenerCount,
  Primary,
  prepStepList,
  ProfileLead,
  voiceName,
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
  settingsOpen,
  onSettings,
  menuOpen,
  onMenu,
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
  settingsOpen: boolean;
  onSettings: () => void;
  menuOpen: boolean;
  onMenu: () => void;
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
          <IslandIconButton
            label={uiText("bar.settings")}
            active={settingsOpen}
            onClick={onSettings}
            attrs={{ "data-tour": "settings" }}
          >
            <SettingsIcon size={15} />
          </IslandIconButton>
          <IslandDivider />
          <IslandCloseButton open={menuOpen} onClick={onMenu} />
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

/** The main view as the bar's scope gives it. */
export function MainView() {
  const s = useBarScope();
  const bar = s.bar;
  return (
    <MainIslandView
      lead={<ProfileLead fromCompact={false} />}
      primary={<Primary />}
      chip={<LangChip compact={s.state.running && listenerCount(s) > 0} />}
      listeners={<Listeners />}
      buttons={<FeatureButtons />}
      bell={<BellButton />}
      below={<FeatureLines />}
      captionMode={s.captions.mode}
      onCaptionMode={() => bar.run("captions.cycle")}
      monitor={<Monitor />}
      settingsOpen={s.surfaces.panelOpen}
      onSettings={() => bar.run("settings.toggle")}
      menuOpen={s.surfaces.surface === "close"}
      onMenu={() => bar.run("menu.toggle")}
      context={<Context />}
      notice={<Notice />}
      prep={s.state.preparing ? <Prep /> : null}
      captions={
        s.captions.showCaptions
          ? { mode: s.captions.mode, showCaptions: true, readyHint: !s.state.blockingIssue }
          : null
      }
      footer={<Footer />}
    />
  );
}

/** The features' lines (the camera line), each while it is wanted. */
export function FeatureLines() {
  const { bar } = useBarScope();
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
  const s = useBarScope();
  const count = listenerCount(s);
  if (!s.state.running || count <= 0) return null;
  return (
    <ListenersChip
      count={count}
      names={s.engine.room.names}
      langs={s.engine.room.langs}
      open={s.surfaces.pop === "link"}
      onClick={() => s.bar.run("link.toggle")}
    />
  );
}

/**
 * The features' buttons of the island's group by their order: the actions'
 * icon buttons and the buttons a feature draws itself (the camera's, with its
 * state's dot).
 */
function FeatureButtons() {
  const { bar } = useBarScope();
  const button = (a: BarAction) => {
    const Icon = a.button!.icon;
    return (
      <IslandIconButton
        key={a.id}
        label={a.button!.title?.(bar) ?? uiText(a.label)}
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
  const s = useBarScope();
  return (
    <MonitorButton
      enabled={s.settings.monitor.enabled === true}
      onToggle={() => s.bar.run("monitor.toggle")}
      onPanel={() => s.bar.run("monitor.open")}
    />
  );
}

/** The one notice the island shows: the issue card, the legal-terms notice or the virtual cable's. */
export function Notice() {
  const s = useBarScope();
  const { notice, blockingIssue } = s.state;
  if (notice === "issue" && blockingIssue)
    return (
      <Suspense fallback={null}>
        <IssueCard issue={blockingIssue} actions={s.issueActions} />
      </Suspense>
    );
  if (notice === "legal")
    return (
      <Suspense fallback={null}>
        <LegalNotice
          onOpen={s.legal.open}
          onClose={() => {
            s.legal.dismiss();
            if (s.issue.issue?.kind === "legal") s.issue.cancel();
          }}
        />
      </Suspense>
    );
  if (notice === "cable")
    return <CableNotice installing={s.cable.installing} failure={s.cable.failure} onInstall={s.cable.install} />;
  return null;
}

/** The preparation card while the translation gets ready, with the time left and the cancel. */
function Prep() {
  const s = useBarScope();
  const preparing = s.state.preparingIssue;
  const eta =
    preparing?.kind === "starting"
      ? uiText("prep.eta", { t: formatEta(startTimeLeftS(preparing.etaS, preparing.elapsedS)) })
      : null;
  return <PrepCard steps={prepStepList(s)} eta={eta} onCancel={preparing ? () => s.bar.run("issue.cancel") : null} />;
}

/** The line under the command row: what the user must know first, else the call offer, else the voice and microphone. */
function Context() {
  const s = useBarScope();
  const st = s.engine.state;
  if (s.state.notice && !s.tour.tipShown) return null;
  if (!s.account.user && inShell) return <div className="text-caption text-white/70">{uiText("account.required")}</div>;
  if (s.engine.lastError) return <div className="truncate text-caption text-white/70">{s.engine.lastError}</div>;
  if (s.near.roomPaused && !s.state.running)
    return (
      <div data-in-room-paused="" className="truncate text-caption text-white/70">
        {uiText("bar.inRoom.paused")}
      </div>
    );
  if (
    s.duties.call.offer &&
    !s.captions.showCaptions &&
    !s.near.phoneLive &&
    s.surfaces.surface !== "sala" &&
    !s.tour.tipShown
  )
    return (
      <div data-call-offer="" className="flex items-center gap-2 text-caption text-white/80">
        <Video size={14} className="shrink-0 text-accent" aria-hidden />
        <span className="min-w-0 flex-1 truncate">{uiText("meet.detect")}</span>
        <button
          type="button"
          data-call-invite=""
          {...stopBarPointer}
          className="shrink-0 font-semibold text-accent hover:underline"
          onClick={() => s.bar.run("call.invite")}
        >
          {uiText("meet.detect.invite")}
        </button>
        <button
          type="button"
          aria-label={uiText("meet.detect.later")}
          title={uiText("meet.detect.later")}
          data-call-later=""
          {...stopBarPointer}
          className="inline-flex size-5 shrink-0 items-center justify-center rounded-full text-white/60 hover:bg-white/10 hover:text-white"
          onClick={() => s.bar.run("call.later")}
        >
          <X size={12} />
        </button>
      </div>
    );
  const micName =
    cleanDeviceName(st.micIssue?.kind === "fallback" ? st.micIssue.device : s.cable.systemMic) ||
    uiText("ctx.mic.default");
  return (
    <ContextStrip
      voiceName={voiceName(s)}
      voicePrep={s.state.running && s.engine.voicePrep && s.voiceMode !== "original"}
      voiceOpen={s.surfaces.pop === "lang"}
      onVoice={() => s.bar.run("voice.toggle")}
      micName={micName}
      onMic={() => s.bar.run("settings.mic")}
      cable={s.cable}
      onInstallCable={s.cable.install}
      hint={s.state.running && st.pttEnabled ? uiText("bar.hint.ptt") : null}
    />
  );
}

/** The footer: the voice's preparation, a missing own voice, the microphone's status and the version or its update. */
function Footer() {
  const s = useBarScope();
  const { phase, translating } = s.state;
  const account = s.account;
  const noOwnVoice =
    !!account.user && !!account.profile && account.voiceChoice === "auto" && ownVoice(account.voices) === null;
  const status = micStatus(s.engine.state, {
    os: platformLabel(s.system.platform),
    voiceUnrecognized: s.engine.voiceUnrecognized,
    systemMic: s.cable.systemMic,
  });
  const offered = s.updates.offered;
  return (
    <>
      {phase === "voice" ? <span>{uiText("bar.voicePrep.tip")}</span> : null}
      {noOwnVoice && phase !== "voice" && s.voiceMode !== "original" ? (
        <VoiceMissingLink open={s.surfaces.pop === "lang"} onOpen={() => s.bar.run("lang.voice")} />
      ) : null}
      {status ? (
        <MicStatusDot
          status={status}
          phase={phase}
          onOpen={(k) => s.bar.run(k === "voice-unrecognized" ? "lang.home" : "settings.mic")}
        />
      ) : null}
      {offered ? (
        <button
          type="button"
          data-version="update"
          title={translating ? uiText("island.update.busy") : undefined}
          onClick={() => s.bar.run("update.install")}
          {...stopBarPointer}
          className="font-semibold text-accent-ink hover:underline"
        >
          {uiText("island.update", { current: s.version, next: offered })}
        </button>
      ) : s.version ? (
        <span data-version="current" className="select-text">
          v{s.version}
        </span>
      ) : null}
    </>
  );
}
