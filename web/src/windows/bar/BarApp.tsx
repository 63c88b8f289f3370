// The bar window's application: the floating island the user lives in. It
// starts and stops translation, shows its state and captions, hosts the bar's
// panels, tells the native side how big its window must be and where it takes
// clicks, and reacts to the native events that concern the bar.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AnimatePresence } from "motion/react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../platform/events";
import { ShellWindow, roomBelow } from "../../platform/window";
import { platformLabel, uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { useSettings, normalizeCaptionMode, nextCaptionMode } from "../../features/settings";
import { engineActions, useEngineSelection, type UseEngineState } from "../../features/engine/useEngineState";
import type { EngineSnapshot } from "../../features/engine/engineStore";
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
import { watchHitRects } from "../../features/captions/hitRects";
import { useStartIssue } from "./issues/useStartIssue";
import { useLegalNotice } from "./issues/useLegalNotice";
import { IssueCard, LegalNotice, type IssueActions } from "./issues/IssueViews";
import { issueNeedsAttention, startTimeLeftS } from "./issues/startIssue";
import {
  accentColor,
  availableHeight,
  barView,
  barWindowSize,
  classifyPress,
  clampOpacity,
  engineKind,
  escapeStep,
  growsNow,
  isPreparingIssue,
  maxPanelHeight as computeMaxPanelHeight,
  MOVE_SETTLE_MS,
  OUTER_MARGIN,
  pastDragThreshold,
  pttSignature,
  shownIssue,
  SHRINK_DELAY_MS,
  TOAST_MS,
  type BarSize,
  type PressKind,
} from "./rules";
import { cleanDeviceName, micStatus } from "./strip/primary";
import {
  CableNotice,
  ContextStrip,
  LanguageChip,
  meterLevel,
  MicStatusDot,
  MonitorButton,
  PrimaryButton,
  type PrimaryButtonProps,
} from "./strip/Strip";
import { useCableWatch } from "./strip/useCableWatch";
import { DynamicIsland, IslandCard } from "./island/Island";
import { CompactPill, ListeningPill, MainIslandView } from "./island/Views";
import { CaptionFeedProvider } from "./island/captionFeed";
import { sameFrame } from "./engineFrame";
import { LaterCards, useLaterHooks } from "./slots";

const query = () => new URLSearchParams(typeof location === "undefined" ? "" : location.search);
const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const text = (v: unknown) => (typeof v === "string" ? v : "");

// ---- the engine picture, split by how often its parts change (./engineFrame) ----------------

const wholeSnapshot = (s: EngineSnapshot) => s;

/** The primary button with the level of its wave and the delay in its tooltip, read as they change. */
function LivePrimaryButton(props: Omit<PrimaryButtonProps, "engine">) {
  const snap = useEngineSelection(
    wholeSnapshot,
    (a, b) =>
      a.sentences === b.sentences &&
      a.state.micDb === b.state.micDb &&
      a.state.status === b.state.status &&
      a.state.passthrough === b.state.passthrough,
  );
  return <PrimaryButton engine={snap} {...props} />;
}

/** The push-to-talk view with the microphone level and the words being said. */
function LiveListeningPill({ keys }: { keys: string[] }) {
  const snap = useEngineSelection(
    wholeSnapshot,
    (a, b) =>
      a.state.micDb === b.state.micDb &&
      a.partials.out?.text === b.partials.out?.text &&
      a.ptt.latched === b.ptt.latched,
  );
  return (
    <ListeningPill
      level={meterLevel(snap.state.micDb)}
      keys={keys}
      partial={snap.partials.out?.text ?? ""}
      latched={snap.ptt.latched}
    />
  );
}

function formatEta(seconds: number): string {
  return seconds < 90 ? `${seconds} s` : `${Math.round(seconds / 60)} min`;
}

export function BarApp() {
  const params = useMemo(query, []);
  const { settings, update, loaded } = useSettings();
  const system = useSystemLocale(text(settings.uiLocale));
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
  const [surface, setSurfaceState] = useState<string | null>(null);
  const surfaceRef = useRef<string | null>(null);
  const [devView, setDevView] = useState<"listening" | "alert" | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [maxPanel, setMaxPanel] = useState(560);
  const [version, setVersion] = useState(params.get("version") ?? "");
  const pop = surface !== null && surface !== "settings" && surface !== "sala" ? surface : null;
  const panelOpen = surface === "settings";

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

  const mine = text(settings.myLang) || (isListedLanguage(system.lang) ? system.lang : "pt");
  const target = chooseTargetLanguage(mine, text(settings.targetLang), isListedLanguage);
  const langs = { mine, target };
  const captionMode = normalizeCaptionMode(settings.captionMode);
  const voiceMode = text(settings.voiceMode) || "translated";

  // ---- toasts -----------------------------------------------------------------------------
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showToast = useCallback((t: string) => {
    setToast(t);
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => void (toastTimer.current && clearTimeout(toastTimer.current)), []);

  // ---- surfaces ----------------------------------------------------------------------------
  const surfaceSeq = useRef(0);
  const applySurface = useCallback((next: string | null) => {
    surfaceRef.current = next;
    setSurfaceState(next);
    if (inShell && next !== null && next !== "close" && next !== "opacity") NativeBridge.hideSettings().catch(() => {});
  }, []);
  const measureRef = useRef<() => Promise<void>>(async () => {});
  const openSurface = useCallback(
    (name: string | null, toggle = true) => {
      const cur = surfaceRef.current;
      const next = name === null ? null : toggle && name === cur ? null : name;
      const seq = ++surfaceSeq.current;
      if (next !== null && next !== cur) {
        void measureRef.current().then(() => {
          if (seq === surfaceSeq.current) applySurface(next);
        });
      } else {
        applySurface(next);
      }
    },
    [applySurface],
  );
  const setPop = useCallback(
    (name: string | null) => {
      if (name !== null) openSurface(name, false);
      else if (surfaceRef.current !== null && surfaceRef.current !== "settings" && surfaceRef.current !== "sala")
        openSurface(null);
    },
    [openSurface],
  );
  const setPanel = useCallback(
    (on: boolean) => {
      if (on) openSurface("settings", false);
      else if (surfaceRef.current === "settings") openSurface(null);
    },
    [openSurface],
  );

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
  const toggleIsland = useCallback(() => {
    if (view !== "transcript" && view !== "phone" && view !== "listening" && view !== null) return;
    clearCollapse();
    if (expanded) collapse();
    else setExpanded(true);
  }, [view, expanded, collapse]);

  const prevAttention = useRef(attention);
  const issueKind = shown?.kind ?? "";
  useEffect(() => {
    if (issueNeedsAttention(shown) && issueKind) setExpanded(true);
    prevAttention.current = attention;
  }, [issueKind]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- captions ------------------------------------------------------------------------------
  // The captions themselves live in the caption feed; the bar decides where they show.
  const showCaptions = !preparing && (phase === "voice" || phase === "live") && !st.passthrough;
  const captions = { mode: captionMode, showCaptions };
  const compactCaptionAvailable =
    text(settings.barCompact) !== "buttons" && !roomActive && !later.meetingOpen && !later.phoneLive;
  const autoCollapseS = num(settings.barAutoCollapseS, 5);
  // A new sentence opens the island when captions show there and the pill cannot hold them.
  const onNewCaption = (captionKey: string) => {
    if (!captionKey || captionMode !== "island" || compactCaptionAvailable) return;
    setExpanded(true);
    clearCollapse();
    if (autoCollapseS > 0 && surfaceRef.current !== "settings") {
      collapseTimer.current = setTimeout(() => collapse(), autoCollapseS * 1000);
    }
  };
  useEffect(() => () => clearCollapse(), []);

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

  // ---- power -------------------------------------------------------------------------------------
  const tokenAtSignIn = useRef<string | null>(null);
  const signIn = useCallback(async () => {
    if (issue?.kind === "unauthorized" && account.renewSession && (await account.renewSession())) {
      noteManualStart();
      void engine.toggle();
      return;
    }
    if (issue?.kind === "unauthorized") tokenAtSignIn.current = account.user?.accessToken ?? "";
    if (inShell) NativeBridge.showLogin().catch(() => {});
  }, [issue, account, engine, noteManualStart]);

  const power = useCallback(() => {
    if (issue?.kind === "unauthorized") return void signIn();
    if (issue?.kind === "org_blocked") {
      cancel();
      const go = async () => {
        let url = "";
        if (account.user && account.backend)
          url = await account.backend.webHandoffUrl(account.webUrl, "/org").catch(() => "");
        if (!inShell) return;
        if (url) await NativeBridge.openUrl(url).catch(() => {});
        else await NativeBridge.openWeb("org").catch(() => {});
      };
      return void go();
    }
    const on = st.status === "running" || st.status === "starting";
    if (!on) later.clearRoomPause();
    if (on) {
      if (issue?.kind === "slow") return void cancel();
    } else {
      noteManualStart();
    }
    if (!on && engine.salaJoin && issue && later.rejoinAllowed(st.errorCode)) void engine.start();
    else void engine.toggle();
  }, [issue, signIn, cancel, account, st.status, st.errorCode, engine, noteManualStart, later]);

  const token = account.user?.accessToken ?? "";
  useEffect(() => {
    const was = tokenAtSignIn.current;
    if (was === null || !token || token === was) return;
    tokenAtSignIn.current = null;
    if (st.status !== "running" && st.status !== "starting") power();
  }, [token]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- restarts on setting changes ---------------------------------------------------------------
  const pttSig = loaded ? pttSignature(settings) : null;
  const lastSig = useRef<string | null>(null);
  useEffect(() => {
    if (pttSig === null) return;
    const prev = lastSig.current;
    lastSig.current = pttSig;
    if (prev !== null && prev !== pttSig && st.status === "running" && !roomActive) void engine.restart();
  }, [pttSig]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- native events and start-up ---------------------------------------------------------------
  useNativeEvents((subs) => {
    if (!inShell) return;
    subs.add(NativeEvents.onSettingsShown(() => openSurface(null)));
    subs.add(
      NativeEvents.onSettingsPanel(() => {
        localStorage.removeItem("vt-settings-focus");
        setExpanded(true);
        setPanel(true);
      }),
    );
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

  // ---- window size, panel height, click-through ------------------------------------------------------
  const contentRef = useRef<HTMLDivElement>(null);
  const islandRef = useRef<HTMLDivElement>(null);
  const scale = num(settings.barScale, 1);
  const lastSize = useRef<BarSize>({ w: 0, h: 0 });
  const clipped = useRef(false);
  const available = useRef<number | null>(null);
  const shrinkTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const islandHeight = () => islandRef.current?.offsetHeight ?? 37;

  const sizeWindow = useCallback(() => {
    const el = contentRef.current;
    if (!el) return;
    const r = barWindowSize({ w: el.offsetWidth, h: el.offsetHeight }, scale, islandHeight(), available.current);
    const send = () => {
      lastSize.current = r.scaled;
      clipped.current = r.clipped;
      if (inShell) NativeBridge.setBarSize(r.width, r.height).catch(() => {});
    };
    if (shrinkTimer.current) clearTimeout(shrinkTimer.current);
    shrinkTimer.current = null;
    if (growsNow(r.scaled, lastSize.current)) send();
    else if (r.scaled.w !== lastSize.current.w || r.scaled.h !== lastSize.current.h || r.clipped !== clipped.current)
      shrinkTimer.current = setTimeout(send, SHRINK_DELAY_MS);
  }, [scale]);

  const measurePanel = useCallback(async () => {
    let workBottom = window.innerHeight;
    let windowTop = 0;
    if (inShell) {
      const [monitor, position] = await Promise.all([ShellWindow.currentMonitor(), ShellWindow.outerPosition()]);
      ({ workBottom, windowTop } = roomBelow(monitor, position, window.screen?.availHeight ?? window.innerHeight));
      available.current = availableHeight(workBottom, windowTop);
      if (clipped.current) sizeWindow();
    }
    setMaxPanel(computeMaxPanelHeight({ workBottom, windowTop, islandHeight: islandHeight(), scale }));
  }, [scale, sizeWindow]);
  measureRef.current = measurePanel;

  useEffect(() => {
    const el = contentRef.current;
    if (!el) return;
    sizeWindow();
    const ro = new ResizeObserver(() => sizeWindow());
    ro.observe(el);
    return () => {
      ro.disconnect();
      if (shrinkTimer.current) clearTimeout(shrinkTimer.current);
    };
  }, [sizeWindow]);

  useEffect(() => {
    void measurePanel();
  }, [surface, view, expanded, measurePanel]);
  useEffect(() => {
    const onResize = () => void measurePanel();
    window.addEventListener("resize", onResize);
    const island = islandRef.current;
    const ro = island ? new ResizeObserver(onResize) : null;
    if (island) ro!.observe(island);
    let moveTimer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => void) | null = null;
    let gone = false;
    if (inShell) {
      void ShellWindow.onMoved(() => {
        if (moveTimer) clearTimeout(moveTimer);
        moveTimer = setTimeout(onResize, MOVE_SETTLE_MS);
      }).then((u) => (gone ? u() : (unlisten = u)));
    }
    return () => {
      gone = true;
      window.removeEventListener("resize", onResize);
      ro?.disconnect();
      if (moveTimer) clearTimeout(moveTimer);
      unlisten?.();
    };
  }, [measurePanel]);

  useEffect(() => {
    if (!inShell) return;
    return watchHitRects((rects) => NativeBridge.setBarHitRects(rects));
  }, []);

  // ---- dragging and clicking ---------------------------------------------------------------------------
  const press = useRef<{ x: number; y: number; kind: PressKind; dragged: boolean } | null>(null);
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const k = classifyPress(e.target as Element);
    if (k === "control") return;
    press.current = { x: e.clientX, y: e.clientY, kind: k, dragged: false };
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const p = press.current;
    if (!p || p.dragged || !pastDragThreshold(p, { x: e.clientX, y: e.clientY })) return;
    p.dragged = true;
    document.body.dataset.dragging = "true";
    if (inShell) {
      void later.releaseDock().then(() => ShellWindow.startDragging());
    }
  };
  const endPress = (toggleAllowed: boolean) => (e: React.PointerEvent) => {
    const p = press.current;
    press.current = null;
    delete document.body.dataset.dragging;
    if (!p || p.dragged || p.kind !== "drag" || !toggleAllowed || e.button !== 0) return;
    toggleIsland();
  };

  // ---- keyboard, outside clicks, wheel ------------------------------------------------------------------
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        const step = escapeStep({ tourTip: later.tourTip, panel: pop !== null, settingsPanel: panelOpen, expanded });
        if (step === "tour") later.finishTour();
        else if (step === "panel") setPop(null);
        else if (step === "settings") setPanel(false);
        else if (step === "collapse") collapse();
        else if (inShell) NativeBridge.hideBar().catch(() => {});
      } else if (e.ctrlKey && e.altKey && !e.shiftKey && e.key.toLowerCase() === "l") {
        if (later.phoneAvailable) {
          e.preventDefault();
          later.openPhone();
        }
      }
    };
    const onDown = (e: MouseEvent) => {
      if (pop === null) return;
      const t = e.target as Element | null;
      if (t?.closest("[data-pop-card], [data-pop-trigger]")) return;
      setPop(null);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onDown);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onDown);
    };
  }, [later, pop, panelOpen, expanded, setPop, setPanel, collapse]);

  const opacity = clampOpacity(num(settings.barOpacity, 85));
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
    (t: string, toastKey: string) => {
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
      onPower={power}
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
  const monitor = (settings.monitor ?? {}) as { enabled?: boolean };

  let body;
  if (view === "transcript") {
    body = (
      <MainIslandView
        primary={primary}
        chip={chip(running && engine.room.listeners > 0)}
        captionMode={captionMode}
        onCaptionMode={cycleCaptionMode}
        monitor={
          <MonitorButton
            enabled={monitor.enabled === true}
            onToggle={() => update({ monitor: { ...(settings.monitor as object), enabled: !monitor.enabled } })}
            onPanel={() => openSurface("monitor")}
          />
        }
        settingsOpen={panelOpen}
        onSettings={() => setPanel(!panelOpen)}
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
    body = <LiveListeningPill keys={Array.isArray(settings.pttKeys) ? (settings.pttKeys as string[]) : []} />;
  } else {
    body = null;
  }

  return (
    <CaptionFeedProvider langs={langs} showLive={showCaptions} onNewCaption={onNewCaption}>
      <main
        data-app="bar"
        className="flex min-h-full items-start justify-center"
        style={{ paddingTop: OUTER_MARGIN }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endPress(false)}
      >
        <div
          ref={contentRef}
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
            islandRef={islandRef}
            holdShrink={showCaptions}
            title={uiText("island.drag")}
            handlers={{
              onPointerUp: (e) => {
                e.stopPropagation();
                endPress(true)(e);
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
                compactMode={text(settings.barCompact)}
              />
            }
          >
            {body}
          </DynamicIsland>
          <AnimatePresence>
            {toast ? (
              <div key="toast" className="flex w-[660px] justify-center pt-2">
                <div
                  data-hit=""
                  data-toast=""
                  className="flex h-[30px] items-center gap-2 rounded-full bg-black px-3.5 text-caption text-white"
                >
                  <span className="size-1.5 rounded-full bg-accent" />
                  <span>{toast}</span>
                </div>
              </div>
            ) : null}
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
            {surface === "opacity" ? (
              <IslandCard key="opacity" width={260} align="right" attrs={{ "data-card": "opacity" }}>
                <label className="flex flex-col gap-1 text-caption">
                  <span>{uiText("bar.opacity")}</span>
                  <span className="flex items-center gap-2">
                    <input
                      type="range"
                      min={40}
                      max={100}
                      value={opacity}
                      onChange={(e) => update({ barOpacity: clampOpacity(Number(e.target.value)) })}
                      {...stopBarPointer}
                      className="flex-1"
                    />
                    <span className="w-10 text-end tabular-nums">{opacity}%</span>
                  </span>
                  <span className="text-white/60">{uiText("bar.opacity.hint")}</span>
                </label>
              </IslandCard>
            ) : null}
            <LaterCards key="later" surface={surface} view={view} maxPanelHeight={maxPanel} />
          </AnimatePresence>
        </div>
      </main>
    </CaptionFeedProvider>
  );
}
