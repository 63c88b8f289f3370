// The bar window's application: the floating island the user lives in. It
// starts and stops translation, shows its state and captions, hosts the bar's
// panels, tells the native side how big its window must be and where it takes
// clicks, and reacts to the native events that concern the bar.
import type { TextKey } from "../../platform/i18n/texts";
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../platform/events";
import { languageName, platformLabel, uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { useSettings, normalizeCaptionMode, nextCaptionMode } from "../../features/settings";
import { engineActions, useEngineSelection, type UseEngineState } from "../../features/engine/useEngineState";
import { barEngineState, prepSteps } from "../../features/engine/readiness";
import { chooseTargetLanguage, isListedLanguage, languageQuality } from "../../features/engine/languages";
import { useBackend } from "../../features/account/useBackend";
import { brandVars, ownVoice, useApplyBrand, useOrgBrand } from "../../features/account";
import { useUpdater } from "../../features/updates";
import { setLangCardPage } from "../../features/language";
import { preloadOnlyMe, useOnlyMe } from "../../features/speaker";
import { voiceLabel } from "../../features/voice";
import { useNotifications } from "../../features/notifications";
import { openWebPage } from "../../features/preferences";
import { tourAuto, tourSteps, useIslandTour, useTourSeen } from "../../features/tour";
import { ISLAND_POP_KEY } from "../../features/preferences";
import { captionModeLabelKeys, PrepCard, type CaptionMode } from "../../features/captions/controls";
import { setCaptionSelf } from "../../features/captions/self";
import { stopBarPointer } from "../../ui/bar/pointer";
import { useStartIssue } from "./issues/useStartIssue";
import { useLegalNotice } from "./issues/useLegalNotice";
import type { IssueActions } from "./issues/IssueViews";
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
  SCROLL_TO_MIC_MS,
  shownIssue,
  TOUR_TRY_MS,
} from "./rules";
import { cleanDeviceName, micStatus } from "./strip/primary";
import {
  CableNotice,
  ContextStrip,
  LanguageChip,
  ListenersChip,
  MicStatusDot,
  MonitorButton,
  VoiceMissingLink,
  WaveMeter,
} from "./strip/Strip";
import { useCableWatch } from "./strip/useCableWatch";
import { Presence } from "../../ui/motion";
import { lazyView } from "../../ui/lazyView";
import { DynamicIsland, IslandCard, IslandCloseButton, IslandIconButton } from "./island/Island";
import { CompactPill, CompactStatus, MainIslandView, phaseDotClass } from "./island/Views";
import { MenuItem, ProfileButton, quitAfter } from "./menus/Menus";
import { useBarNotifications } from "./useBarNotifications";
import { Bell } from "lucide-react";
import { CaptionFeedProvider, preloadCaptionViews } from "./island/captionFeed";
import { sameFrame } from "./engineFrame";
import { usePower } from "./usePower";
import { LiveListeningPill, LivePrimaryButton, wholeSnapshot } from "./live";
import { LaterCards, useLaterHooks } from "./slots";
import { useToast, Toast } from "./useToast";
import { useSurfaces } from "./useSurfaces";
import { useWindowSize } from "./useWindowSize";
import { useDrag } from "./useDrag";
import { useActionTable } from "./useActionTable";
import { pluginActions, pluginButtons, pluginCards, pluginDuties, pluginLines } from "./plugins";
import { avatarPick, SETTINGS_FOCUS_KEY, useVcamStatus } from "../../features/camera";
import { RoomIslandView, openMeetingFromBar, openRoomInBrowser } from "../../features/meetings";
import { builtInCards } from "./cards";
import { useBackgroundDuties } from "./useBackgroundDuties";
import { openInMeetingWindow } from "../../features/agenda";
import { useRoomPause } from "../../features/duties";
import { inMeetingText } from "../../features/meetings";
import { PhoneCallPill, PhoneIslandView, REASON_TITLE } from "../../features/phone";
import { Settings as SettingsIcon, Video, X } from "lucide-react";
import type { BarAction, BarCard } from "../../ui/bar/plugin";

// The settings panel carries the settings window's whole column: it loads when
// the user first opens it, not with the bar, and with the whole text table,
// since most of its texts lie outside the bar's start texts.
const SettingsPanel = lazyView(() => import("./menus/SettingsPanel").then((m) => m.SettingsPanel));
// Cards the user opens (or that come up now and then) load the first time they show.
const HearingCard = lazyView(() => import("../../features/audio/views/HearingCard").then((m) => m.HearingCard));
const UpdateCard = lazyView(() => import("../../features/updates/UpdateViews").then((m) => m.UpdateCard));
const NotificationList = lazyView(() =>
  import("../../features/notifications/NotificationList").then((m) => m.NotificationList),
);
const SoonCard = lazyView(() => import("../../features/agenda/views/SoonCard").then((m) => m.SoonCard));
const LanguageCard = lazyView(() => import("../../features/language/LanguageCard").then((m) => m.LanguageCard));
// Not drawn at the first paint unless something is pending: they load as soon
// as the bar is idle after it (see the effect in BarApp), so that an issue, the
// tour's tip or a menu shows complete when it comes.
const IssueCard = lazyView(() => import("./issues/IssueCards").then((m) => m.IssueCard));
const LegalNotice = lazyView(() => import("./issues/IssueCards").then((m) => m.LegalNotice));
const TourTip = lazyView(() => import("../../features/tour/TourTip").then((m) => m.TourTip));
const IslandMenu = lazyView(() => import("./menus/MenuViews").then((m) => m.IslandMenu));
const ProfileMenu = lazyView(() => import("./menus/MenuViews").then((m) => m.ProfileMenu));
const MeetingStrip = lazyView(() => import("../../features/meetingstrip/views").then((m) => m.MeetingStrip));
const MeetingPill = lazyView(() => import("../../features/meetingstrip/views").then((m) => m.MeetingPill));
const MeetingLeaveCard = lazyView(() => import("../../features/meetingstrip/views").then((m) => m.MeetingLeaveCard));
const preloadLaterViews = () =>
  Promise.all([
    IssueCard.preload(),
    LegalNotice.preload(),
    TourTip.preload(),
    IslandMenu.preload(),
    ProfileMenu.preload(),
    MeetingStrip.preload(),
    MeetingPill.preload(),
    MeetingLeaveCard.preload(),
    preloadCaptionViews(),
    preloadOnlyMe(),
  ]);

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
  const brand = useOrgBrand(account);
  useApplyBrand(brand);
  const brandPalette = brandVars(brand) !== null;
  const notes = useNotifications();
  const camera = useVcamStatus();
  const os = platformLabel(system.platform);

  // ---- view state ------------------------------------------------------------------------
  const initialView = params.get("view") ?? "";
  const [expanded, setExpanded] = useState(initialView === "transcript" || initialView.startsWith("avatar-island"));
  const [devView, setDevView] = useState<"listening" | "alert" | null>(null);
  const [version, setVersion] = useState(params.get("version") ?? "");
  const { toast, showToast } = useToast();
  const [updateWanted, setUpdateWanted] = useState(false);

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
  const updater = useUpdater({ periodic: true, translating });
  useBarNotifications({
    updateVersion: updater.available?.version ?? null,
    issueKind: shown?.kind ?? "",
    errorCode: st.errorCode,
    alertDevice: st.alert?.device ?? null,
    cableMissing: cable.present === false && settings.translateOut !== false && !cable.installing,
  });

  const mine = settings.myLang || (isListedLanguage(system.lang) ? system.lang : "pt");
  const target = chooseTargetLanguage(mine, settings.targetLang, isListedLanguage);
  const onlyMe = useOnlyMe({
    account,
    device: cable.systemMic,
    ticketState: engine.speakerFilter,
    voiceUnrecognized: engine.voiceUnrecognized,
    lang: mine,
  });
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
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((f: () => void) => window.setTimeout(f, 200));
    idle(() => void preloadLaterViews());
  }, []);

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
            name:
              account.profile?.displayName && account.profile.displayName !== account.user.email
                ? account.profile.displayName
                : account.user.name || "",
            email: account.user.email,
            avatarUrl: account.user.avatarUrl ?? null,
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

  // The voice mode: stored at once, and a running translation outside a room restarts once it is saved.
  const switchVoiceMode = useCallback(
    (mode: "translated" | "original") => {
      if (mode === voiceMode) return;
      update({ voiceMode: mode });
      const saved = inShell ? NativeBridge.saveSettingsPatch({ voiceMode: mode }).catch(() => {}) : Promise.resolve();
      if (restartWanted.current) void saved.then(() => restart());
    },
    [voiceMode, update, restart],
  );

  // ---- settings focus -----------------------------------------------------------------------------
  // The tray's "Settings…", the microphone's buttons: the settings panel, scrolled to the microphone
  // when asked; a stored "avatar" focus asks the camera's avatar picker instead.
  const settingsFocus = useCallback(
    (focus?: "mic") => {
      let stored: string | null = null;
      try {
        stored = localStorage.getItem(SETTINGS_FOCUS_KEY);
        localStorage.removeItem(SETTINGS_FOCUS_KEY);
      } catch {
        // No storage: nothing was asked through it.
      }
      if (stored === "avatar") {
        avatarPick.request();
        return;
      }
      setExpanded(true);
      setPanel(true);
      if (focus === "mic")
        setTimeout(
          () => document.getElementById("vt-mic")?.scrollIntoView({ block: "start", behavior: "smooth" }),
          SCROLL_TO_MIC_MS,
        );
    },
    [setPanel],
  );
  const openLangCard = useCallback(
    (page: "voice" | "home") => {
      if (pop !== "lang") setLangCardPage(page);
      setExpanded(true);
      setPop("lang");
    },
    [pop, setPop],
  );

  // ---- the island tour -----------------------------------------------------------------------------
  const seen = useTourSeen(account);
  const steps = useMemo(
    () =>
      tourSteps({
        camera: camera?.supported === true,
        phoneVisible: later.phoneAvailable,
        phoneReason: later.phoneReason,
        phoneReasonKey: REASON_TITLE[later.phoneReason],
        original: voiceMode === "original",
        inMeeting: roomActive,
      }),
    [camera?.supported, later.phoneAvailable, later.phoneReason, voiceMode, roomActive],
  );
  const tourHeld = notice !== null || account.mfaPending || (inShell && !settings.onboardingDone);
  const markSeen = seen.mark;
  const tour = useIslandTour({
    steps,
    auto: tourAuto(seen.remote, settings.tourState),
    loaded,
    busy: translating || roomActive || later.meetingOpen || later.phoneLive,
    held: tourHeld,
    idle: surface === null,
    onBegin: () => {
      setExpanded(true);
      openSurface(null);
    },
    onDone: () => {
      update({ tourState: "done" });
      markSeen();
    },
  });
  useEffect(() => {
    if (seen.remote === true && settings.tourState === "pending") update({ tourState: "done" });
  }, [seen.remote, settings.tourState, update]);
  const tipShown =
    tour.step !== null &&
    view === "transcript" &&
    surface === null &&
    !later.phoneLive &&
    !roomActive &&
    !later.meetingOpen &&
    !tourHeld;
  const startTour = useCallback(() => {
    openSurface(null);
    if (!tour.start()) showToast(uiText("tour.wait"));
  }, [openSurface, tour, showToast]);
  const vmicName = cable.label || "Velmora Microfone";

  // Trying the control a tip points at moves the tour on (once a card it opened has closed).
  const [advanceOnClose, setAdvanceOnClose] = useState(false);
  const tipRef = useRef({ tipShown, step: tour.step, last: tour.n === tour.total, vmicName });
  tipRef.current = { tipShown, step: tour.step, last: tour.n === tour.total, vmicName };
  const { next: tourNext, finish: tourFinish } = tour;
  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      const t = tipRef.current;
      if (!t.tipShown || !t.step) return;
      if (!(e.target as Element | null)?.closest?.(`[data-tour="${t.step.anchor}"]`)) return;
      if (t.step.anchor === "vmic") {
        const done = () => showToast(uiText("onb.call.copied"));
        if (inShell) NativeBridge.copyText(t.vmicName).then(done, () => {});
        else navigator.clipboard?.writeText(t.vmicName).then(done, () => {});
      }
      const last = t.last;
      setTimeout(() => {
        if (last) tourFinish();
        else if (surfaces.current() !== null) setAdvanceOnClose(true);
        else tourNext();
      }, TOUR_TRY_MS);
    };
    const onKey = (e: KeyboardEvent) => {
      const active = document.activeElement;
      if (e.key !== "Enter" || !tipRef.current.tipShown) return;
      if (active && active !== document.body) return;
      tourNext();
    };
    window.addEventListener("click", onClick, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("click", onClick, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [showToast, tourNext, tourFinish, surfaces]);
  useEffect(() => {
    if (advanceOnClose && surface === null) {
      setAdvanceOnClose(false);
      tourNext();
    }
  }, [advanceOnClose, surface, tourNext]);

  // ---- updates ---------------------------------------------------------------------------------------
  // Installing is refused while translating; otherwise the update card follows the install.
  const requestUpdate = useCallback(() => {
    if (translating) return void showToast(uiText("island.update.busy"));
    setUpdateWanted(true);
    void updater.install();
  }, [translating, showToast, updater]);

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
  // Other windows ask through the shared storage: "tour:" starts the tour, "lang:" opens the voice page.
  const popRef = useRef({ startTour, openLangCard });
  popRef.current = { startTour, openLangCard };
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key !== ISLAND_POP_KEY || !e.newValue) return;
      if (e.newValue.startsWith("tour:")) popRef.current.startTour();
      else if (e.newValue.startsWith("lang:")) popRef.current.openLangCard("voice");
      else return;
      try {
        localStorage.removeItem(ISLAND_POP_KEY);
      } catch {
        // Already gone or no storage: nothing to undo.
      }
    };
    const onAvatarPick = () => {
      setExpanded(true);
      openSurface("camera", false);
    };
    window.addEventListener("storage", onStorage);
    window.addEventListener("vt-avatar-pick", onAvatarPick);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("vt-avatar-pick", onAvatarPick);
    };
  }, [openSurface]);

  // An organisation's palette, when one applies, owns the accent.
  const accent = accentColor(settings.barAccent);
  useEffect(() => {
    if (!brandPalette) document.documentElement.style.setProperty("--accent", accent);
  }, [accent, brandPalette]);

  // ---- quitting ---------------------------------------------------------------------------------------
  const quit = useCallback(() => {
    const b = account.backend as { sendPresence?: (w: string, p: unknown) => Promise<void> } | null;
    const presence =
      account.mode === "supabase" && account.user && account.webUrl && b?.sendPresence
        ? b.sendPresence(account.webUrl, { version, room: null, offline: true })
        : null;
    quitAfter(presence, () => {
      if (inShell) NativeBridge.quit().catch(() => {});
    });
  }, [account.backend, account.mode, account.user, account.webUrl, version]);

  // ---- the action table: built-in actions and the features' (./plugins) ---------------------------
  const builtIn: BarAction[] = [
    { id: "bar.power", label: "bar.on", run: power },
    {
      id: "bar.escape",
      label: "common.close",
      shortcut: { key: "Escape" },
      run: () => {
        const step = escapeStep({ tourTip: tipShown, panel: pop !== null, settingsPanel: panelOpen, expanded });
        if (step === "tour") tour.finish();
        else if (step === "panel") setPop(null);
        else if (step === "settings") setPanel(false);
        else if (step === "collapse") collapse();
        else if (inShell) NativeBridge.hideBar().catch(() => {});
      },
    },
    { id: "island.collapse", label: "island.collapse", run: collapse },
    { id: "captions.cycle", label: "captions.btn.next", run: cycleCaptionMode },
    { id: "settings.toggle", label: "bar.settings", run: () => setPanel(!panelOpen) },
    { id: "settings.focus", label: "bar.settings", requests: ["vt://settings-panel"], run: () => settingsFocus() },
    {
      id: "monitor.toggle",
      label: "bar.monitor",
      run: () => update({ monitor: { ...settings.monitor, enabled: !settings.monitor.enabled } }),
    },
    { id: "notifs.toggle", label: "notif.title", run: () => openSurface("notifs") },
    { id: "tour.start", label: "tour.open", run: startTour },
    {
      id: "island.hide",
      label: "island.menu.hide",
      run: () => {
        openSurface(null);
        collapse();
        if (inShell) NativeBridge.hideBar().catch(() => {});
      },
    },
    { id: "island.quit", label: "island.menu.quit", run: quit },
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
  const prep = (() => {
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
  const voiceName =
    voiceMode === "original"
      ? uiText("ctx.voice.original")
      : (signedIn ? voiceLabel(account.voiceChoice, account.voices) : "") || uiText("bar.voice.none");
  const chip = (compact: boolean) => (
    <LanguageChip
      langs={langs}
      voiceMode={voiceMode}
      voiceName={voiceMode === "original" ? null : voiceName}
      quality={quality}
      open={pop === "lang"}
      compact={compact}
      onClick={() => {
        setExpanded(true);
        if (view === null) setPop("lang");
        else openSurface("lang");
      }}
    />
  );
  const status = micStatus(st, { os, voiceUnrecognized: engine.voiceUnrecognized, systemMic: cable.systemMic });
  const micName =
    cleanDeviceName(st.micIssue?.kind === "fallback" ? st.micIssue.device : cable.systemMic) ||
    uiText("ctx.mic.default");
  const noticeView =
    notice === "issue" && blockingIssue ? (
      <Suspense fallback={null}>
        <IssueCard issue={blockingIssue} actions={issueActions} />
      </Suspense>
    ) : notice === "legal" ? (
      <Suspense fallback={null}>
        <LegalNotice
          onOpen={legal.open}
          onClose={() => {
            legal.dismiss();
            if (issue?.kind === "legal") cancel();
          }}
        />
      </Suspense>
    ) : notice === "cable" ? (
      <CableNotice installing={cable.installing} failure={cable.failure} onInstall={cable.install} />
    ) : null;
  const context =
    notice && !tipShown ? null : !signedIn && inShell ? (
      <div className="text-caption text-white/70">{uiText("account.required")}</div>
    ) : engine.lastError ? (
      <div className="truncate text-caption text-white/70">{engine.lastError}</div>
    ) : inRoomPaused ? (
      <div data-in-room-paused="" className="truncate text-caption text-white/70">
        {uiText("bar.inRoom.paused")}
      </div>
    ) : duties.call.offer && !showCaptions && !later.phoneLive && surface !== "sala" && !tipShown ? (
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
        voiceName={voiceName}
        voicePrep={running && engine.voicePrep && voiceMode !== "original"}
        voiceOpen={pop === "lang"}
        onVoice={() => {
          if (pop !== "lang") setLangCardPage("voice");
          openSurface("lang");
        }}
        micName={micName}
        onMic={() => settingsFocus("mic")}
        cable={cable}
        onInstallCable={cable.install}
        hint={running && st.pttEnabled ? uiText("bar.hint.ptt") : null}
      />
    );
  const noOwnVoice =
    signedIn && !!account.profile && account.voiceChoice === "auto" && ownVoice(account.voices) === null;
  const updateShown = updater.available && !updater.installing ? updater.available.version : null;
  const footer = (
    <>
      {phase === "voice" ? <span>{uiText("bar.voicePrep.tip")}</span> : null}
      {noOwnVoice && phase !== "voice" && voiceMode !== "original" ? (
        <VoiceMissingLink open={pop === "lang"} onOpen={() => openLangCard("voice")} />
      ) : null}
      {status ? (
        <MicStatusDot
          status={status}
          phase={phase}
          onOpen={(k) => (k === "voice-unrecognized" ? openLangCard("home") : settingsFocus("mic"))}
        />
      ) : null}
      {updateShown ? (
        <button
          type="button"
          data-version="update"
          title={translating ? uiText("island.update.busy") : undefined}
          onClick={requestUpdate}
          {...stopBarPointer}
          className="font-semibold text-accent-ink hover:underline"
        >
          {uiText("island.update", { current: version, next: updateShown })}
        </button>
      ) : version ? (
        <span data-version="current" className="select-text">
          v{version}
        </span>
      ) : null}
    </>
  );
  const profileButton = (fromCompact: boolean) =>
    me ? (
      <ProfileButton
        me={me}
        open={pop === "profile"}
        onToggle={() => {
          if (fromCompact) {
            setExpanded(true);
            setPop("profile");
          } else openSurface("profile");
        }}
      />
    ) : null;
  const orgIcon = brand?.icon ? (
    <img
      data-org-brand=""
      src={brand.icon}
      alt={brand.name}
      referrerPolicy="no-referrer"
      className="size-4 shrink-0 rounded-[4px]"
    />
  ) : null;
  const listenerCount = Math.max(st.listeners ?? 0, engine.room.listeners);
  const listeners =
    running && listenerCount > 0 ? (
      <ListenersChip
        count={listenerCount}
        names={engine.room.names}
        langs={engine.room.langs}
        open={pop === "link"}
        onClick={() => openSurface("link")}
      />
    ) : null;
  // The group's buttons by their order: the actions' icon buttons and the
  // buttons a feature draws itself (the camera's, with its state's dot).
  const featureButtons = [
    ...pluginActions
      .filter((a) => a.button && (a.available?.(bar) ?? true))
      .map((a) => ({ order: a.button!.order ?? 0, node: actionButton(a) })),
    ...pluginButtons.map((b) => ({ order: b.order, node: <b.Button key={b.id} bar={bar} /> })),
  ]
    .sort((a, b) => a.order - b.order)
    .map((b) => b.node);
  function actionButton(a: BarAction) {
    {
      const Icon = a.button!.icon;
      return (
        <IslandIconButton
          key={a.id}
          label={uiText(a.label)}
          active={a.button!.active?.(bar)}
          onClick={() => bar.run(a.id)}
          attrs={{ "data-pop-trigger": "", "data-tour": a.button!.tour, ...a.button!.attrs?.(bar) }}
        >
          <Icon size={15} />
        </IslandIconButton>
      );
    }
  }
  const menuItems = (menu: "island" | "profile") =>
    pluginActions
      .filter((a) => a.menu === menu && (a.available?.(bar) ?? true))
      .map((a) => <MenuItem key={a.id} title={uiText(a.label)} onClick={() => bar.run(a.id)} />);
  const bellLabel = notes.unread
    ? `${uiText("notif.title")} · ${uiText("notif.unread", { n: notes.unread })}`
    : uiText("notif.title");
  const bell = (
    <IslandIconButton
      label={bellLabel}
      active={pop === "notifs"}
      onClick={() => bar.run("notifs.toggle")}
      attrs={{ "data-bell": String(notes.unread), "data-tour": "bell", "data-pop-trigger": "" }}
    >
      <Bell size={15} />
      {notes.unread ? <span aria-hidden className="absolute end-1 top-1 size-1.5 rounded-full bg-accent" /> : null}
    </IslandIconButton>
  );

  // The meeting's and the room's islands carry the same settings and close buttons.
  const roomActions = (
    <>
      <IslandIconButton label={uiText("bar.settings")} active={panelOpen} onClick={() => bar.run("settings.toggle")}>
        <SettingsIcon size={15} />
      </IslandIconButton>
      <IslandCloseButton open={surface === "close"} onClick={() => openSurface("close")} />
    </>
  );
  let body;
  if (view === "transcript" && meetingShown) {
    body = (
      <Suspense fallback={null}>
        <MeetingStrip
          status={meetingWindow.status}
          now={meetingWindow.now}
          docked={meetingWindow.docked}
          canDock={meetingWindow.canDock}
          captionMode={captionMode}
          profile={null}
          actions={roomActions}
          onFocus={meetingWindow.focus}
          onLeave={meetingWindow.leave}
          onDock={() => void (meetingWindow.docked ? meetingWindow.release() : meetingWindow.attach())}
        />
      </Suspense>
    );
  } else if (view === "transcript" && roomActive) {
    body = (
      <Suspense fallback={null}>
        <RoomIslandView toast={showToast} target={target} onTarget={() => openSurface("lang")} actions={roomActions} />
      </Suspense>
    );
  } else if (view === "transcript") {
    body = (
      <MainIslandView
        lead={profileButton(false)}
        primary={primary}
        chip={chip(running && listenerCount > 0)}
        listeners={listeners}
        buttons={featureButtons}
        bell={bell}
        below={pluginLines
          .filter((l) => l.shows?.(bar) ?? true)
          .map((l) => (
            <l.Line key={l.id} bar={bar} />
          ))}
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
        prep={preparing ? <PrepCard steps={prep} eta={eta} onCancel={preparingIssue ? cancel : null} /> : null}
        captions={showCaptions ? captions : null}
        footer={footer}
      />
    );
  } else if (view === "phone") {
    body = <PhoneIslandView bar={bar} mine={mine} />;
  } else if (view === "listening") {
    body = <LiveListeningPill keys={settings.pttKeys} />;
  } else {
    body = null;
  }
  const statusForm = later.phoneLive || later.meetingOpen || roomActive || later.roomPaused;
  const compactView = statusForm ? (
    <CompactStatus
      org={orgIcon}
      pill={
        later.phoneLive ? (
          <PhoneCallPill />
        ) : meetingShown ? (
          <Suspense fallback={null}>
            <MeetingPill status={meetingWindow.status} now={meetingWindow.now} />
          </Suspense>
        ) : later.roomPaused ? (
          <span data-in-room="" title={uiText("bar.inRoom.paused")} className="max-w-[180px] truncate text-caption">
            {inMeetingText(uiText("bar.status.inRoom"), uiText("bar.status.inRoomShort"), {
              inRoom: true,
              room: roomPause.pausedFor,
              title: duties.pause.title || null,
            })}
          </span>
        ) : null
      }
      running={running}
      wave={settings.barCompact !== "buttons" ? <WaveMeter level={0} quiet color="var(--accent)" /> : null}
      dotClass={phaseDotClass(kind, st.status, phase)}
      menuOpen={surface === "close"}
      onMenu={() => openSurface("close")}
      issue={null}
    />
  ) : (
    <CompactPill
      org={orgIcon}
      lead={profileButton(true)}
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
      prepSteps={[...prep]}
      captions={captions}
      compactMode={settings.barCompact}
    />
  );
  const transcript = view === "transcript";

  return (
    <CaptionFeedProvider langs={langs} showLive={showCaptions} onNewCaption={onNewCaption}>
      {pluginDuties.map((Duty, i) => (
        <Duty key={i} bar={bar} />
      ))}
      <main
        data-app="bar"
        className="flex min-h-full items-start justify-center"
        style={{ paddingTop: OUTER_MARGIN }}
        onPointerDown={drag.onPointerDown}
        onPointerMove={drag.onPointerMove}
        onPointerUp={drag.endPress(false)}
      >
        <h1 className="sr-only">{uiText("app.title")}</h1>
        <div
          ref={size.contentRef}
          data-bar-content=""
          data-tour-on={tipShown ? tour.step!.anchor : undefined}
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
            compact={compactView}
          >
            {body}
          </DynamicIsland>
          <Presence>
            {tipShown ? (
              <Suspense key="tour" fallback={null}>
                <TourTip tour={tour} step={tour.step!} name={vmicName} />
              </Suspense>
            ) : null}
            {engine.langSuggest && pop === null ? (
              <IslandCard key="suggest" width={320} attrs={{ "data-lang-suggest": engine.langSuggest }}>
                <p className="text-caption">{uiText("lang.suggest", { lang: languageName(engine.langSuggest) })}</p>
                <div className="mt-2 flex justify-end gap-2 text-caption font-semibold">
                  <button type="button" {...stopBarPointer} onClick={engine.dismissLangSuggest}>
                    {uiText("lang.suggest.no")}
                  </button>
                  <button
                    type="button"
                    {...stopBarPointer}
                    className="text-accent-ink"
                    onClick={() => {
                      const code = engine.langSuggest;
                      engine.dismissLangSuggest();
                      update({ myLang: code });
                      if (roomActive && inShell) NativeBridge.setSalaSpeaks(code).catch(() => {});
                    }}
                  >
                    {uiText("lang.suggest.yes")}
                  </button>
                </div>
              </IslandCard>
            ) : null}
            {meetingWindow.asking ? (
              <Suspense key="meeting-close" fallback={null}>
                <IslandCard width={340}>
                  <MeetingLeaveCard
                    title={meetingWindow.status.title}
                    onStay={meetingWindow.stay}
                    onLeave={meetingWindow.leave}
                  />
                </IslandCard>
              </Suspense>
            ) : null}
            {duties.agenda.soon &&
            surface === null &&
            !panelOpen &&
            !tipShown &&
            !later.phoneLive &&
            !meetingWindow.status.open &&
            !meetingWindow.asking ? (
              <Suspense key="agenda-soon" fallback={null}>
                <IslandCard width={340}>
                  <SoonCard
                    meeting={duties.agenda.soon}
                    now={duties.agenda.now}
                    locale={system.locale}
                    onLater={() => duties.agenda.putOff(duties.agenda.soon!.id)}
                    onBrowser={() => void openRoomInBrowser(duties.agenda.soon!.id)}
                    onJoin={() => {
                      const id = duties.agenda.soon!.id;
                      duties.agenda.putOff(id);
                      openSurface(null);
                      void openInMeetingWindow(account, id);
                    }}
                  />
                </IslandCard>
              </Suspense>
            ) : null}
            {surface === "close" ? (
              <Suspense key="close" fallback={null}>
                <IslandCard width={300} attrs={{ "data-card": "close" }}>
                  <IslandMenu
                    extra={menuItems("island")}
                    onOpacity={() => openSurface("opacity", false)}
                    onHide={() => bar.run("island.hide")}
                    onQuit={() => bar.run("island.quit")}
                  />
                </IslandCard>
              </Suspense>
            ) : null}
            {toast ? <Toast key="toast" text={toast} /> : null}
            {surface === null && updateWanted && updater.available && (updater.installing || updater.error) ? (
              <Suspense key="update" fallback={null}>
                <IslandCard width={320} attrs={{ "data-card": "update" }}>
                  <UpdateCard updater={updater} onLater={() => setUpdateWanted(false)} />
                </IslandCard>
              </Suspense>
            ) : null}
            {cards.map((c) =>
              (c.shows ? c.shows(bar) : surface === c.id) ? (
                <Suspense key={c.id} fallback={null}>
                  <IslandCard
                    width={c.width ?? 320}
                    align={c.align}
                    maxHeight={c.scrolls ? size.maxPanel : undefined}
                    attrs={{ "data-card": c.id }}
                  >
                    <c.Card bar={bar} />
                  </IslandCard>
                </Suspense>
              ) : null,
            )}
            <LaterCards key="later" surface={surface} view={view} maxPanelHeight={size.maxPanel} />
            {transcript && surface === "lang" ? (
              <Suspense key="lang" fallback={null}>
                <IslandCard width={440} maxHeight={size.maxPanel} attrs={{ "data-card": "lang" }}>
                  <LanguageCard
                    update={update}
                    mine={mine}
                    target={target}
                    otherLangs={Array.isArray(settings.otherLangs) ? settings.otherLangs : []}
                    voiceMode={voiceMode}
                    onVoiceMode={switchVoiceMode}
                    onClose={() => setPop(null)}
                    account={account}
                    inMeeting={roomActive}
                    onlyMe={onlyMe}
                  />
                </IslandCard>
              </Suspense>
            ) : null}
            {transcript && surface === "monitor" ? (
              <Suspense key="monitor" fallback={null}>
                <IslandCard width={320} align="right" attrs={{ "data-card": "monitor" }}>
                  <HearingCard
                    settings={settings}
                    update={update}
                    onClose={() => setPop(null)}
                    showOriginal={!roomActive && voiceMode !== "original"}
                  />
                </IslandCard>
              </Suspense>
            ) : null}
            {transcript && surface === "profile" && me ? (
              <Suspense key="profile" fallback={null}>
                <IslandCard width={300} align="left" attrs={{ "data-card": "profile" }}>
                  <ProfileMenu
                    me={me}
                    updateTo={updateShown}
                    extra={menuItems("profile")}
                    onOpen={() => {
                      setPop(null);
                      if (inShell) void openWebPage(account, "/");
                      else window.open(account.webUrl || "/", "_blank", "noopener,noreferrer");
                    }}
                    onTour={() => bar.run("tour.start")}
                    onUpdate={() => {
                      setPop(null);
                      requestUpdate();
                    }}
                    onSignOut={() => {
                      setPop(null);
                      account.signOut().catch(() => {});
                    }}
                  />
                </IslandCard>
              </Suspense>
            ) : null}
            {transcript && surface === "notifs" ? (
              <Suspense key="notifs" fallback={null}>
                <IslandCard width={340} align="right" maxHeight={size.maxPanel} attrs={{ "data-card": "notifs" }}>
                  <NotificationList
                    list={notes.list}
                    translating={translating}
                    onRead={(id) => void notes.read(id)}
                    onClear={() => void notes.clear()}
                    onClose={() => setPop(null)}
                    onUpdate={(n) => {
                      setPop(null);
                      void notes.read(n.id);
                      if (translating) return void showToast(uiText("island.update.busy"));
                      if (updater.available) return requestUpdate();
                      void updater.check().then((found) => {
                        if (found) requestUpdate();
                        else showToast(uiText("update.upToDate"));
                      });
                    }}
                    onMeeting={(room) => {
                      setPop(null);
                      void openMeetingFromBar(bar, room);
                    }}
                    onBrowser={(room) => {
                      setPop(null);
                      void openRoomInBrowser(room);
                    }}
                  />
                </IslandCard>
              </Suspense>
            ) : null}
            {panelOpen && transcript ? (
              <Suspense key="settings" fallback={null}>
                <SettingsPanel
                  maxHeight={size.maxPanel}
                  onClose={() => setPanel(false)}
                  onTour={() => bar.run("tour.start")}
                  account={account}
                  engine={engine}
                />
              </Suspense>
            ) : null}
          </Presence>
        </div>
      </main>
    </CaptionFeedProvider>
  );
}
