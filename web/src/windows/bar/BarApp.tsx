// The bar window's application: the floating island the user lives in. It
// only wires the bar's concerns together (each lives, with its state and
// rules, in a module of its own) and hands the views one scope (./scope):
//   engine/   the engine picture, the start issue and the bar state derived
//             from them; the power action and the restarts on setting changes
//   state/    the island (expanded or not), the one open surface, the toast,
//             the update card
//   window/   the window's size, the click-through rectangles, dragging, the
//             accent and the transparency
//   captions/ where the captions show; tour/ the island tour; duties/ the
//             background duties and what the neighbours hold
//   actions/  the action table every button, menu, key and request runs
//   island/   the views: the island's forms and the column of cards
// Features plug in through their bar plug-ins (./plugins).
import { useCallback, useEffect, useMemo, useState } from "react";
import { uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { inShell, NativeBridge } from "../../platform/bridge";
import type { TextKey } from "../../platform/i18n/texts";
import { useSettings } from "../../features/settings";
import { ownLanguages } from "../../features/engine";
import { useBackend } from "../../features/account/useBackend";
import { brandVars, useApplyBrand, useOrgBrand } from "../../features/account";
import { preloadOnlyMe, useOnlyMe } from "../../features/speaker";
import { useNotifications } from "../../features/notifications";
import { useVcamStatus } from "../../features/camera";
import { useBarEngine } from "./engine/useBarEngine";
import { issueNeedsAttention } from "./issues/startIssue";
import { usePower } from "./engine/power";
import { useEngineRestarts } from "./engine/restarts";
import { useIsland, useOpensIsland } from "./state/island";
import { useSurfaces } from "./state/surfaces";
import { useToast } from "./state/toast";
import { useBarUpdates } from "./state/updates";
import { useWindowSize } from "./window/useWindowSize";
import { useDrag } from "./window/useDrag";
import { useAccent, useOpacityWheel, clampOpacity } from "./window/look";
import { OUTER_MARGIN } from "./window/rules";
import { captionPlace, useBarCaptions } from "./captions/barCaptions";
import { useBarTour } from "./tour/barTour";
import { useBackgroundDuties } from "./duties/useBackgroundDuties";
import { useNeighbours } from "./duties/neighbours";
import { useBarNotifications } from "./menus/bell";
import { useMe, useQuit } from "./menus/account";
import { barActions, useIslandPopRequests } from "./actions/barActions";
import { useActionTable } from "./actions/useActionTable";
import { pluginActions, pluginDuties } from "./plugins";
import { BarScopeProvider, type BarScope } from "./scope";
import { CaptionFeedProvider, preloadCaptionViews } from "./island/captionFeed";
import { DynamicIsland } from "./island/Island";
import { CompactForm, MeetingPill } from "./island/Compact";
import { IslandBody, MainView, MeetingStrip } from "./island/Body";
import { CardColumn, columnLaterViews } from "./island/column";
import { IssueCard, LegalNotice } from "./island/parts";

// What the bar draws only when something happens loads on the first idle moment after its first paint.
const preloadLaterViews = () =>
  Promise.all([
    MainView.preload(),
    IssueCard.preload(),
    LegalNotice.preload(),
    columnLaterViews(),
    MeetingStrip.preload(),
    MeetingPill.preload(),
    preloadCaptionViews(),
    preloadOnlyMe(),
  ]);

const query = () => new URLSearchParams(typeof location === "undefined" ? "" : location.search);

export function BarApp() {
  const params = useMemo(query, []);
  const { settings, update, loaded } = useSettings();
  const system = useSystemLocale(settings.uiLocale, loaded);
  const account = useBackend();
  const near = useNeighbours();
  const notes = useNotifications();
  const camera = useVcamStatus();
  const { toast, showToast } = useToast();
  const [version, setVersion] = useState(params.get("version") ?? "");

  // ---- the island, its surfaces and the window ------------------------------------------
  const size = useWindowSize(settings.barScale);
  const surfaces = useSurfaces(size.measurePanel);
  const initialView = params.get("view") ?? "";
  const island = useIsland(surfaces, initialView === "transcript" || initialView.startsWith("avatar-island"));

  // ---- the engine and what the bar shows of it --------------------------------------------
  const eng = useBarEngine({
    settings,
    account,
    roomActive: near.roomActive,
    phoneLive: near.phoneLive,
    expanded: island.expanded,
    devView: island.devView,
  });
  const { engine, state, cable, issue } = eng;
  useOpensIsland(island, {
    attentionKind: issueNeedsAttention(state.shown) ? state.shown!.kind : "",
    meetingOpen: near.meetingOpen,
  });
  const { measurePanel } = size;
  useEffect(() => {
    void measurePanel();
  }, [surfaces.surface, state.view, island.expanded, measurePanel]);
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((f: () => void) => window.setTimeout(f, 200));
    idle(() => void preloadLaterViews());
  }, []);
  useEffect(() => {
    if (!inShell) return;
    NativeBridge.appInfo().then(
      (info) => {
        if (info.version) setVersion(info.version);
        island.setDevView(info.devView);
      },
      () => {},
    );
    // Asked once, at start.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const updates = useBarUpdates(state.translating, showToast);
  useBarNotifications({
    updateVersion: updates.updater.available?.version ?? null,
    issueKind: state.shown?.kind ?? "",
    errorCode: engine.state.errorCode,
    alertDevice: engine.state.alert?.device ?? null,
    cableMissing: cable.present === false && settings.translateOut !== false && !cable.installing,
  });

  const langs = ownLanguages(settings.myLang, settings.targetLang, system.lang);
  const voiceMode = settings.voiceMode || "translated";
  const onlyMe = useOnlyMe({
    account,
    device: cable.systemMic,
    ticketState: engine.speakerFilter,
    voiceUnrecognized: engine.voiceUnrecognized,
    lang: langs.mine,
  });
  const me = useMe(account);
  const brand = useOrgBrand(account);
  useApplyBrand(brand);
  useAccent(settings.barAccent, brandVars(brand) !== null);

  // ---- captions, the duties, power, restarts, the tour, quitting --------------------------
  const captions = captionPlace({
    captionMode: settings.captionMode,
    barCompact: settings.barCompact,
    preparing: state.preparing,
    phase: state.phase,
    passthrough: engine.state.passthrough,
    roomActive: near.roomActive,
    meetingOpen: near.meetingOpen,
    phoneLive: near.phoneLive,
  });
  const { cycle: cycleCaptions } = useBarCaptions({ mode: captions.mode, loaded, update, toast: showToast, self: me });
  const duties = useBackgroundDuties({
    engine,
    account,
    settings,
    loaded,
    version,
    kind: state.kind,
    phase: state.phase,
    lane: state.lane,
    expanded: island.expanded,
    roomActive: near.roomActive,
    toast: showToast,
  });
  const { power, signIn } = usePower({ ...issue, account, engine, near });
  const { switchVoiceMode } = useEngineRestarts({
    settings,
    loaded,
    update,
    status: engine.state.status,
    roomActive: near.roomActive,
    restart: engine.restart,
  });
  const tour = useBarTour({
    account,
    settings,
    loaded,
    update,
    cameraSupported: camera?.supported === true,
    phone: { available: near.phoneAvailable, reason: near.phoneReason, live: near.phoneLive },
    roomActive: near.roomActive,
    meetingOpen: near.meetingOpen,
    original: voiceMode === "original",
    notice: state.notice !== null,
    translating: state.translating,
    view: state.view,
    surface: surfaces.surface,
    surfaces,
    expand: island.expand,
    toast: showToast,
    vmicName: cable.label || "Velmora Microfone",
  });
  const quit = useQuit(account, version);

  // ---- the action table -------------------------------------------------------------------
  const actions = barActions({
    engine,
    issue,
    power: { power, signIn },
    island,
    surfaces,
    view: state.view,
    tour,
    cycleCaptions,
    settings,
    update,
    updates,
    duties,
    account,
    roomActive: near.roomActive,
    quit,
  });
  const bar = useActionTable(
    [...actions, ...pluginActions],
    useMemo(
      () => ({
        surface: surfaces.surface,
        view: state.view,
        expanded: island.expanded,
        maxPanelHeight: size.maxPanel,
        expand: island.expand,
        collapse: island.collapse,
        openSurface: surfaces.openSurface,
        toast: showToast,
      }),
      [surfaces, state.view, island, size.maxPanel, showToast],
    ),
  );
  useIslandPopRequests(bar);
  const drag = useDrag(() => bar.run("island.toggle"), near.releaseDock);
  useOpacityWheel(
    settings.barOpacity,
    useCallback((barOpacity: number) => update({ barOpacity }), [update]),
  );

  const copy = useCallback(
    (text: string, toastKey: TextKey) => {
      const done = () => showToast(uiText(toastKey));
      if (inShell) NativeBridge.copyText(text).then(done, () => {});
      else navigator.clipboard?.writeText(text).then(done, () => {});
    },
    [showToast],
  );
  const scope: BarScope = {
    ...eng,
    bar,
    settings,
    update,
    loaded,
    system,
    account,
    near,
    island,
    surfaces,
    size,
    captions,
    langs,
    voiceMode,
    switchVoiceMode,
    tour,
    updates,
    duties,
    notes,
    me,
    brand,
    toast,
    version,
    onlyMe,
    copy,
    previewEnabled: params.get("enabled") === "1",
    issueActions: {
      cancel: () => bar.run("issue.cancel"),
      power: () => bar.run("bar.power"),
      signIn: () => bar.run("bar.signIn"),
      restart: () => bar.run("engine.restart"),
      copy,
      openSoundSettings: () => bar.run("sound.settings"),
    },
  };

  const scale = settings.barScale;
  return (
    <BarScopeProvider value={scope}>
      <CaptionFeedProvider
        langs={langs}
        showLive={captions.showCaptions}
        onNewCaption={(key) =>
          island.caption(key, { inIsland: captions.opensIsland, autoCollapseS: settings.barAutoCollapseS })
        }
      >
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
            data-tour-on={tour.tipShown ? tour.tour.step!.anchor : undefined}
            className="flex w-max flex-col items-center"
            style={{
              opacity: clampOpacity(settings.barOpacity) / 100,
              transform: scale !== 1 ? `scale(${scale})` : undefined,
              transformOrigin: "top center",
            }}
          >
            <DynamicIsland
              view={state.view}
              islandRef={size.islandRef}
              holdShrink={captions.showCaptions}
              title={uiText("island.drag")}
              handlers={{
                onPointerUp: (e) => {
                  e.stopPropagation();
                  drag.endPress(true)(e);
                },
              }}
              compact={<CompactForm />}
            >
              <IslandBody />
            </DynamicIsland>
            <CardColumn />
          </div>
        </main>
      </CaptionFeedProvider>
    </BarScopeProvider>
  );
}
