// The bar window's application: the floating island the user lives in. It
// starts and stops translation, shows its state and captions, hosts the bar's
// panels, tells the native side how big its window must be and where it takes
// clicks, and reacts to the native events that concern the bar.
import type { TextKey } from "../../platform/i18n/texts";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AnimatePresence } from "motion/react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../platform/events";
import { platformLabel, uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { useSettings, normalizeCaptionMode, nextCaptionMode } from "../../features/settings";
import { engineActions, useEngineSelection, type UseEngineState } from "../../features/engine/useEngineState";
import { barEngineState, prepSteps } from "../../features/engine/readiness";
import { chooseTargetLanguage, isListedLanguage, languageQuality } from "../../features/engine/languages";
import { useBackend } from "../../features/account/useBackend";
import {
  captionModeLabelKeys,
  PrepCard,
  setCaptionSelf,
  stopBarPointer,
  type CaptionMode,
} from "../../features/captions/views";
import { useStartIssue } from "./issues/useStartIssue";
import { useLegalNotice } from "./issues/useLegalNotice";
import { IssueCard, LegalNotice, type IssueActions } from "./issues/IssueViews";
import { issueNeedsAttention, startTimeLeftS } from "./issues/startIssue";
import {
  accentColor,
  barView,
  clampOpacity,
  engineKind,
  escapeStep,
  isPreparingIssue,
  OUTER_MARGIN,
  pttSignature,
  shownIssue,
} from "./rules";
import { cleanDeviceName, micStatus } from "./strip/primary";
import { CableNotice, ContextStrip, LanguageChip, MicStatusDot, MonitorButton } from "./strip/Strip";
import { useCableWatch } from "./strip/useCableWatch";
import { DynamicIsland, IslandCard } from "./island/Island";
import { CompactPill, MainIslandView } from "./island/Views";
import { CaptionFeedProvider } from "./island/captionFeed";
import { sameFrame } from "./engineFrame";
import { usePower } from "./usePower";
import { LiveListeningPill, LivePrimaryButton, wholeSnapshot } from "./live";
import { LaterCards, useLaterHooks } from "./slots";
import { useToast, Toast } from "./useToast";
import { useSurfaces } from "./useSurfaces";
import { useWindowSize } from "./useWindowSize";
import { useDrag } from "./useDrag";
import { useActionTable } from "./useActionTable";
import { pluginActions, pluginCards } from "./plugins";
import { builtInCards } from "./cards";
import { useBackgroundDuties } from "./useBackgroundDuties";
import { MeetingLeaveCard, MeetingPill, MeetingStrip } from "../../features/meetingstrip";
import { SoonCard, openInMeetingWindow } from "../../features/agenda";
import { useRoomPause } from "../../features/duties";
import { inMeetingText } from "../../features/meetings";
import { Settings as SettingsIcon, Video, X } from "lucide-react";
import { IslandCloseButton, IslandIconButton } from "./island/Island";
import type { BarAction, BarCard } from "../../ui/bar/plugin";

const query = () => new URLSearchParams(typeof location === "undefined" ? "" : location.search);

function formatEta(seconds: number): string {
  return seconds < 90 ? `${seconds} s` : `${Math.round(seconds / 60)} min`;
}

export function BarApp() {
  const params = useMemo(query, []);
  const { settings, update, loaded } = useSettings();
  const system = useSystemLocale(settings.uiLocale, loaded);
  const actions = useMemo(() => engineActions(), []);
  const frame = useEngineSelection(wholeSnapshot, sameFrame);
  const engine: UseEngineState = useMemo(() => ({ ...frame, ...actions }), [frame, actions]);
  const account = useBackend();
  const later = useLaterHooks();
  const st = engine.state;
  const { issue, cancel, noteManualStart } = useStartIssue(engine);
  const legal = useLegalNotice(
    { user: account.user, webUrl: account.webUrl, backend: account.backend as never },
    st.errorCode,
  );
  const cable = useCableWatch(st);
  const signedIn = !!account.user;
  const os = platformLabel(system.platform);

  // ---- view state ------------------------------------------------------------------------
  const initialView = params.get("view") ?? "";
  const [expanded, setExpanded] = useState(initialView === "transcript" || initialView.startsWith("avatar-island"));
  const [devView, setDevView] = useState<"listening" | "alert" | null>(null);
  const [version, setVersion] = useState(params.get("version") ?? "");
  const { toast, showToast } = useToast();

  // ---- derived values ------------------------------------------------------------------
  const running = st.status === "running";
  const translating = running || st.status === "starting";
  const cableMissing = !cable.present && settings.translateOut !== false && !cable.installing;
  const kind = engineKind({
    status: st.status,
    alert: !!st.alert,
    cableMissing,
    pttEnabled: st.pttEnabled,
    pttLatched: engine.ptt.latched,
    pttTail: engine.ptt.tail,
  });
  const lane = engine.sessions.out?.state ?? engine.sessions.in?.state ?? null;
  const phase = barEngineState({
    running,
    passthrough: st.passthrough,
    connected: lane === "ready",
    readiness: engine.readiness,
    voice: engine.voice,
  });
  const shown = shownIssue(issue);
  const preparingIssue = isPreparingIssue(shown) ? shown : null;
  const blockingIssue = shown && !preparingIssue ? shown : null;
  const roomActive = later.roomActive;
  const preparing = !roomActive && !st.passthrough && (st.status === "starting" || phase === "connecting");
  const legalWanted = legal.show && !translating && !roomActive && !later.phoneLive;
  const cableWanted = kind === "alert" && !st.alert;
  const notice = blockingIssue ? "issue" : legalWanted ? "legal" : cableWanted ? "cable" : null;
  const attention = legalWanted || cableWanted || issueNeedsAttention(shown);
  const view = barView({ devView, phoneLive: later.phoneLive, expanded, attention, kind });

  const mine = settings.myLang || (isListedLanguage(system.lang) ? system.lang : "pt");
  const target = chooseTargetLanguage(mine, settings.targetLang, isListedLanguage);
  const langs = { mine, target };
  const captionMode = normalizeCaptionMode(settings.captionMode);
  const voiceMode = settings.voiceMode || "translated";
  const scale = settings.barScale;

  // ---- window size and surfaces (./useWindowSize, ./useSurfaces) ----------------------------
  const size = useWindowSize(scale);
  const surfaces = useSurfaces(size.measurePanel);
  const { surface, pop, panelOpen, openSurface, setPop, setPanel } = surfaces;
  const { measurePanel } = size;
  useEffect(() => {
    void measurePanel();
  }, [surface, view, expanded, measurePanel]);

  // ---- expanding ---------------------------------------------------------------------------
  const collapseTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clearCollapse = () => {
    if (collapseTimer.current) clearTimeout(collapseTimer.current);
    collapseTimer.current = null;
  };
  const collapse = useCallback(() => {
    clearCollapse();
    setExpanded(false);
    openSurface(null);
  }, [openSurface]);
  const expand = useCallback(() => setExpanded(true), []);
  const toggleIsland = useCallback(() => {
    if (view !== "transcript" && view !== "phone" && view !== "listening" && view !== null) return;
    clearCollapse();
    if (expanded) collapse();
    else setExpanded(true);
  }, [view, expanded, collapse]);

  const issueKind = shown?.kind ?? "";
  const needsAttention = issueNeedsAttention(shown);
  useEffect(() => {
    if (needsAttention && issueKind) setExpanded(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new kind of issue expands, not every render of one
  }, [issueKind]);

  // ---- captions ------------------------------------------------------------------------------
  // The captions themselves live in the caption feed; the bar decides where they show.
  const showCaptions = !preparing && (phase === "voice" || phase === "live") && !st.passthrough;
  const captions = { mode: captionMode, showCaptions };
  const compactCaptionAvailable =
    settings.barCompact !== "buttons" && !roomActive && !later.meetingOpen && !later.phoneLive;
  const autoCollapseS = settings.barAutoCollapseS;
  // A new sentence opens the island when captions show there and the pill cannot hold them.
  const onNewCaption = (captionKey: string) => {
    if (!captionKey || captionMode !== "island" || compactCaptionAvailable) return;
    setExpanded(true);
    clearCollapse();
    if (autoCollapseS > 0 && surfaces.current() !== "settings") {
      collapseTimer.current = setTimeout(() => collapse(), autoCollapseS * 1000);
    }
  };
  useEffect(() => () => clearCollapse(), []);

  // ---- background duties, the meeting window, the agenda (./useBackgroundDuties) ------------------
  const duties = useBackgroundDuties({
    engine,
    account,
    settings,
    loaded,
    version,
    kind,
    phase,
    lane,
    expanded,
    roomActive,
    toast: showToast,
  });
  const meetingWindow = duties.meeting;
  const meetingShown = meetingWindow.status.open && !roomActive;
  // The meeting window opening expands the island.
  useEffect(() => {
    if (meetingWindow.status.open) setExpanded(true);
  }, [meetingWindow.status.open]);
  const roomPause = useRoomPause();
  const inRoomPaused = roomPause.pausedFor !== null && !running;

  const me = useMemo(
    () =>
      account.user
        ? {
            name: account.profile?.displayName || account.user.name,
            email: account.user.email,
            avatarUrl: account.user.avatarUrl,
          }
        : null,
    [account.user, account.profile?.displayName],
  );
  useEffect(() => setCaptionSelf(me), [me]);

  // ---- caption mode ---------------------------------------------------------------------------
  useEffect(() => {
    if (inShell && loaded) NativeBridge.setCaptionLayout(captionMode).catch(() => {});
  }, [loaded, captionMode]);
  const cycleCaptionMode = useCallback(() => {
    const next = nextCaptionMode(captionMode) as CaptionMode;
    update({ captionMode: next });
    if (inShell)
      NativeBridge.saveSettingsPatch({ captionMode: next }).catch((e) => console.error("save_settings_patch", e));
    showToast(uiText(captionModeLabelKeys[next]));
  }, [captionMode, update, showToast]);

  // ---- power (./usePower) --------------------------------------------------------------------
  const { power, signIn } = usePower({ issue, cancel, noteManualStart, account, engine, later });

  // ---- restarts on setting changes ---------------------------------------------------------------
  // The first signature seen never restarts; a later change restarts a running engine outside a room.
  const pttSig = loaded ? pttSignature(settings) : null;
  const lastSig = useRef<string | null>(null);
  const restartWanted = useRef(false);
  restartWanted.current = st.status === "running" && !roomActive;
  const restart = engine.restart;
  useEffect(() => {
    if (pttSig === null) return;
    const prev = lastSig.current;
    lastSig.current = pttSig;
    if (prev !== null && prev !== pttSig && restartWanted.current) void restart();
  }, [pttSig, restart]);

  // ---- native events and start-up ---------------------------------------------------------------
  useNativeEvents((subs) => {
    if (!inShell) return;
    subs.add(NativeEvents.onSettingsShown(() => openSurface(null)));
    subs.add(NativeEvents.onToast((t) => showToast(t === "link-copied" ? uiText("bar.link.copied") : String(t))));
  }, []);
  useEffect(() => {
    if (!inShell) return;
    NativeBridge.appInfo().then(
      (info) => {
        if (info.version) setVersion(info.version);
        if (info.devView === "transcript") setExpanded(true);
        if (info.devView === "listening" || info.devView === "alert") setDevView(info.devView);
      },
      () => {},
    );
  }, []);

  // Accent colour of the page.
  const accent = accentColor(settings.barAccent);
  useEffect(() => {
    document.documentElement.style.setProperty("--accent", accent);
  }, [accent]);

  // ---- the action table: built-in actions and the features' (./plugins) ---------------------------
  const builtIn: BarAction[] = [
    { id: "bar.power", label: "bar.on", run: power },
    {
      id: "bar.escape",
      label: "common.close",
      shortcut: { key: "Escape" },
      run: () => {
        const step = escapeStep({ tourTip: later.tourTip, panel: pop !== null, settingsPanel: panelOpen, expanded });
        if (step === "tour") later.finishTour();
        else if (step === "panel") setPop(null);
        else if (step === "settings") setPanel(false);
        else if (step === "collapse") collapse();
        else if (inShell) NativeBridge.hideBar().catch(() => {});
      },
    },
    { id: "island.collapse", label: "island.collapse", run: collapse },
    { id: "captions.cycle", label: "captions.btn.next", run: cycleCaptionMode },
    { id: "settings.toggle", label: "bar.settings", run: () => setPanel(!panelOpen) },
    {
      id: "settings.focus",
      label: "bar.settings",
      requests: ["vt://settings-panel"],
      run: () => {
        localStorage.removeItem("vt-settings-focus");
        setExpanded(true);
        setPanel(true);
      },
    },
    {
      id: "monitor.toggle",
      label: "bar.monitor",
      run: () => update({ monitor: { ...settings.monitor, enabled: !settings.monitor.enabled } }),
    },
    {
      id: "phone.open",
      label: "phone.title",
      shortcut: { key: "l", ctrl: true, alt: true },
      requests: ["vt://phone-open"],
      available: () => later.phoneAvailable,
      run: () => later.openPhone(),
    },
  ];
  const bar = useActionTable(
    [...builtIn, ...pluginActions],
    useMemo(
      () => ({
        surface,
        view,
        expanded,
        maxPanelHeight: size.maxPanel,
        expand,
        collapse,
        openSurface,
        toast: showToast,
      }),
      [surface, view, expanded, size.maxPanel, expand, collapse, openSurface, showToast],
    ),
  );
  const cards: readonly BarCard[] = [...builtInCards, ...pluginCards];

  // ---- dragging, the opacity wheel ----------------------------------------------------------------
  const drag = useDrag(toggleIsland, later.releaseDock);
  const opacity = clampOpacity(settings.barOpacity);
  useEffect(() => {
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const next = clampOpacity(opacity + (e.deltaY < 0 ? 5 : -5));
      if (next !== opacity) update({ barOpacity: next });
    };
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => window.removeEventListener("wheel", onWheel);
  }, [opacity, update]);

  // ---- what is drawn ------------------------------------------------------------------------------------
  const copy = useCallback(
    (t: string, toastKey: TextKey) => {
      const done = () => showToast(uiText(toastKey));
      if (inShell) NativeBridge.copyText(t).then(done, () => {});
      else navigator.clipboard?.writeText(t).then(done, () => {});
    },
    [showToast],
  );
  const issueActions: IssueActions = {
    cancel,
    power,
    signIn: () => void signIn(),
    restart: () => void engine.restart(),
    copy,
    openSoundSettings: () => void NativeBridge.openSoundSettings().catch(() => {}),
  };
  const steps = (() => {
    const p = prepSteps(engine.readiness, lane === "ready", engine.voice);
    return [
      { id: "stt", state: p.stt },
      { id: "mt", state: p.mt },
      { id: "voice", state: p.voice },
    ] as const;
  })();
  const eta =
    preparingIssue?.kind === "starting"
      ? uiText("prep.eta", { t: formatEta(startTimeLeftS(preparingIssue.etaS, preparingIssue.elapsedS)) })
      : null;

  const disabled = kind === "busy" || !loaded || (inShell ? !signedIn : params.get("enabled") !== "1");
  const primary = (
    <LivePrimaryButton
      kind={kind}
      phase={phase}
      issue={shown}
      disabled={disabled}
      onPower={() => bar.run("bar.power")}
      roomPaused={later.roomPaused}
    />
  );
  const quality = languageQuality(target)?.score ?? null;
  const chip = (compact: boolean) => (
    <LanguageChip
      langs={langs}
      voiceMode={voiceMode}
      voiceName={null}
      quality={quality}
      open={pop === "lang"}
      compact={compact}
      onClick={() => {
        setExpanded(true);
        openSurface("lang");
      }}
    />
  );
  const status = micStatus(st, { os, voiceUnrecognized: engine.voiceUnrecognized, systemMic: cable.systemMic });
  const micName =
    cleanDeviceName(st.micIssue?.kind === "fallback" ? st.micIssue.device : cable.systemMic) ||
    uiText("ctx.mic.default");
  const noticeView =
    notice === "issue" && blockingIssue ? (
      <IssueCard issue={blockingIssue} actions={issueActions} />
    ) : notice === "legal" ? (
      <LegalNotice
        onOpen={legal.open}
        onClose={() => {
          legal.dismiss();
          if (issue?.kind === "legal") cancel();
        }}
      />
    ) : notice === "cable" ? (
      <CableNotice installing={cable.installing} failure={cable.failure} onInstall={cable.install} />
    ) : null;
  const context = notice ? null : !signedIn && inShell ? (
    <div className="text-caption text-white/60">{uiText("account.required")}</div>
  ) : engine.lastError ? (
    <div className="truncate text-caption text-white/60">{engine.lastError}</div>
  ) : inRoomPaused ? (
    <div data-in-room-paused="" className="truncate text-caption text-white/60">
      {uiText("bar.inRoom.paused")}
    </div>
  ) : duties.call.offer && !showCaptions && !later.phoneLive && surface !== "sala" && !later.tourTip ? (
    <div data-call-offer="" className="flex items-center gap-2 text-caption text-white/80">
      <Video size={14} className="shrink-0 text-accent" aria-hidden />
      <span className="min-w-0 flex-1 truncate">{uiText("meet.detect")}</span>
      <button
        type="button"
        data-call-invite=""
        {...stopBarPointer}
        className="shrink-0 font-semibold text-accent hover:underline"
        onClick={() => {
          duties.call.dismiss();
          setExpanded(true);
          bar.run("sala.create");
        }}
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
        onClick={duties.call.dismiss}
      >
        <X size={12} />
      </button>
    </div>
  ) : (
    <ContextStrip
      voiceName={voiceMode === "original" ? uiText("ctx.voice.original") : uiText("bar.voice.none")}
      voicePrep={running && engine.voicePrep && voiceMode !== "original"}
      voiceOpen={pop === "lang"}
      onVoice={() => openSurface("lang")}
      micName={micName}
      onMic={() => {
        setExpanded(true);
        setPanel(true);
      }}
      cable={cable}
      onInstallCable={cable.install}
      hint={running && st.pttEnabled ? uiText("bar.hint.ptt") : null}
    />
  );
  const footer = (
    <>
      {phase === "voice" ? <span>{uiText("bar.voicePrep.tip")}</span> : null}
      {status ? (
        <MicStatusDot
          status={status}
          phase={phase}
          onOpen={() => {
            setExpanded(true);
            setPanel(true);
          }}
        />
      ) : null}
      {version ? (
        <span data-version="current" className="select-text">
          v{version}
        </span>
      ) : null}
    </>
  );
  let body;
  if (view === "transcript" && meetingShown) {
    body = (
      <MeetingStrip
        status={meetingWindow.status}
        now={meetingWindow.now}
        docked={meetingWindow.docked}
        canDock={meetingWindow.canDock}
        captionMode={captionMode}
        profile={null}
        actions={
          <>
            <IslandIconButton
              label={uiText("bar.settings")}
              active={panelOpen}
              onClick={() => bar.run("settings.toggle")}
            >
              <SettingsIcon size={15} />
            </IslandIconButton>
            <IslandCloseButton open={surface === "close"} onClick={() => openSurface("close")} />
          </>
        }
        onFocus={meetingWindow.focus}
        onLeave={meetingWindow.leave}
        onDock={() => void (meetingWindow.docked ? meetingWindow.release() : meetingWindow.attach())}
      />
    );
  } else if (view === "transcript") {
    body = (
      <MainIslandView
        primary={primary}
        chip={chip(running && engine.room.listeners > 0)}
        captionMode={captionMode}
        onCaptionMode={() => bar.run("captions.cycle")}
        monitor={
          <MonitorButton
            enabled={settings.monitor.enabled === true}
            onToggle={() => bar.run("monitor.toggle")}
            onPanel={() => openSurface("monitor")}
          />
        }
        settingsOpen={panelOpen}
        onSettings={() => bar.run("settings.toggle")}
        menuOpen={surface === "close"}
        onMenu={() => openSurface("close")}
        context={context}
        notice={noticeView}
        prep={preparing ? <PrepCard steps={steps} eta={eta} onCancel={preparingIssue ? cancel : null} /> : null}
        captions={showCaptions ? captions : null}
        footer={footer}
      />
    );
  } else if (view === "listening") {
    body = <LiveListeningPill keys={settings.pttKeys} />;
  } else {
    body = null;
  }

  return (
    <CaptionFeedProvider langs={langs} showLive={showCaptions} onNewCaption={onNewCaption}>
      <main
        data-app="bar"
        className="flex min-h-full items-start justify-center"
        style={{ paddingTop: OUTER_MARGIN }}
        onPointerDown={drag.onPointerDown}
        onPointerMove={drag.onPointerMove}
        onPointerUp={drag.endPress(false)}
      >
        <div
          ref={size.contentRef}
          data-bar-content=""
          className="flex w-max flex-col items-center"
          style={{
            opacity: opacity / 100,
            transform: scale !== 1 ? `scale(${scale})` : undefined,
            transformOrigin: "top center",
          }}
        >
          <DynamicIsland
            view={view}
            islandRef={size.islandRef}
            holdShrink={showCaptions}
            title={uiText("island.drag")}
            handlers={{
              onPointerUp: (e) => {
                e.stopPropagation();
                drag.endPress(true)(e);
              },
            }}
            compact={
              <CompactPill
                primary={primary}
                chip={chip(false)}
                status={st.status}
                kind={kind}
                phase={phase}
                menuOpen={surface === "close"}
                onMenu={() => openSurface("close")}
                issue={blockingIssue}
                issueActions={issueActions}
                preparing={preparing}
                prepSteps={[...steps]}
                captions={captions}
                compactMode={settings.barCompact}
                lead={
                  meetingShown ? (
                    <MeetingPill status={meetingWindow.status} now={meetingWindow.now} />
                  ) : inRoomPaused ? (
                    <span
                      data-in-room=""
                      title={uiText("bar.inRoom.paused")}
                      className="max-w-[180px] truncate text-caption font-semibold"
                    >
                      {inMeetingText(uiText("bar.status.inRoom"), uiText("bar.status.inRoomShort"), {
                        inRoom: true,
                        room: roomPause.pausedFor,
                        title: duties.pause.title || null,
                      })}
                    </span>
                  ) : null
                }
              />
            }
          >
            {body}
          </DynamicIsland>
          <AnimatePresence>
            {toast ? <Toast key="toast" text={toast} /> : null}
            {engine.langSuggest && pop === null ? (
              <IslandCard key="suggest" width={320} attrs={{ "data-lang-suggest": engine.langSuggest }}>
                <p className="text-caption">{uiText("lang.suggest", { lang: engine.langSuggest })}</p>
                <div className="mt-2 flex justify-end gap-2 text-caption font-semibold">
                  <button type="button" {...stopBarPointer} onClick={engine.dismissLangSuggest}>
                    {uiText("lang.suggest.no")}
                  </button>
                  <button
                    type="button"
                    {...stopBarPointer}
                    className="text-accent"
                    onClick={() => {
                      const code = engine.langSuggest;
                      engine.dismissLangSuggest();
                      update({ myLang: code });
                    }}
                  >
                    {uiText("lang.suggest.yes")}
                  </button>
                </div>
              </IslandCard>
            ) : null}
            {meetingWindow.asking ? (
              <IslandCard key="meeting-close" width={340}>
                <MeetingLeaveCard
                  title={meetingWindow.status.title}
                  onStay={meetingWindow.stay}
                  onLeave={meetingWindow.leave}
                />
              </IslandCard>
            ) : null}
            {duties.agenda.soon &&
            surface === null &&
            !panelOpen &&
            !later.tourTip &&
            !later.phoneLive &&
            !meetingWindow.status.open &&
            !meetingWindow.asking ? (
              <IslandCard key="agenda-soon" width={340}>
                <SoonCard
                  meeting={duties.agenda.soon}
                  now={duties.agenda.now}
                  locale={system.locale}
                  onLater={() => duties.agenda.putOff(duties.agenda.soon!.id)}
                  onBrowser={() => void account.openRooms(`/${duties.agenda.soon!.id}`)}
                  onJoin={() => {
                    const id = duties.agenda.soon!.id;
                    duties.agenda.putOff(id);
                    openSurface(null);
                    void openInMeetingWindow(account, id);
                  }}
                />
              </IslandCard>
            ) : null}
            {cards.map((c) =>
              (c.shows ? c.shows(bar) : surface === c.id) ? (
                <IslandCard
                  key={c.id}
                  width={c.width ?? 320}
                  align={c.align}
                  maxHeight={c.scrolls ? size.maxPanel : undefined}
                  attrs={{ "data-card": c.id }}
                >
                  <c.Card bar={bar} />
                </IslandCard>
              ) : null,
            )}
            <LaterCards key="later" surface={surface} view={view} maxPanelHeight={size.maxPanel} />
          </AnimatePresence>
        </div>
      </main>
    </CaptionFeedProvider>
  );
}
