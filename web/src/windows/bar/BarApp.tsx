// The bar window's application: the floating island the user lives in. It
// only wires the bar's concerns together, each of which lives with its state
// and rules in a module of its own, and hands the views one scope (./scope):
//   engine/   the engine picture, the start issue and the bar state derived
//             from them; the power action; the restarts on setting changes
//   state/    the island, the one open surface, the toast, the update card
//   window/   the window's size and click-through rectangles, dragging, the
//             accent and the transparency
//   captions/ where captions show; tour/ the island tour; duties/ the
//             background duties and what the neighbours hold; menus/ the
//             bell's entries, the profile, quitting
//   actions/  the table every button, menu, key and request runs
//   island/   the views: the frame, the island's forms, the column of cards
// Features plug in through their bar plug-ins (./plugins).
import { useCallback, useMemo } from "react";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { useSettings } from "../../features/settings";
import { ownLanguages } from "../../features/engine";
import { useBackend } from "../../features/account/useBackend";
import { useVoiceLabel } from "../../features/voice";
import { brandVars, useApplyBrand, useOrgBrand } from "../../features/account";
import { useOnlyMe } from "../../features/speaker";
import { useNotifications } from "../../features/notifications";
import { useVcamStatus } from "../../features/camera";
import { useBarEngine } from "./engine/useBarEngine";
import { usePower } from "./engine/power";
import { useEngineRestarts } from "./engine/restarts";
import { issueNeedsAttention } from "./issues/startIssue";
import { useAppInfo, useIsland, useOpensIsland } from "./state/island";
import { useSurfaces } from "./state/surfaces";
import { useToast } from "./state/toast";
import { useBarUpdates } from "./state/updates";
import { useWindowSize } from "./window/useWindowSize";
import { useDrag } from "./window/useDrag";
import { useAccent, useOpacityWheel } from "./window/look";
import { captionPlace, useBarCaptions } from "./captions/barCaptions";
import { useBarTour } from "./tour/barTour";
import { useBackgroundDuties } from "./duties/useBackgroundDuties";
import { useNeighbours } from "./duties/neighbours";
import { bellInputs, useBarNotifications } from "./menus/bell";
import { useMe, useQuit } from "./menus/account";
import { barActions, issueActionsOf, useCopy, useIslandPopRequests } from "./actions/barActions";
import { useActionTable } from "./actions/useActionTable";
import { pluginActions, pluginDuties } from "./plugins";
import { BarScopeProvider, type BarScope } from "./scope";
import { CaptionFeedProvider } from "./island/captionFeed";
import { BarFrame } from "./island/Frame";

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
  const me = useMe(account);
  const brand = useOrgBrand(account);
  useApplyBrand(brand);
  useAccent(settings.barAccent, brandVars(brand) !== null);

  // The island, its surfaces and the window.
  const size = useWindowSize(settings.barScale);
  const surfaces = useSurfaces(size.measurePanel);
  const firstView = params.get("view") ?? "";
  const island = useIsland(surfaces, firstView === "transcript" || firstView.startsWith("avatar-island"));
  const version = useAppInfo(island, params.get("version") ?? "");

  // The engine and what the bar shows of it.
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
  const updates = useBarUpdates(state.translating, showToast);
  useBarNotifications(bellInputs(eng, updates.updater, settings.translateOut));
  const langs = ownLanguages(settings.myLang, settings.targetLang, system.lang);
  const voiceMode = settings.voiceMode || "translated";
  const voiceLabel = useVoiceLabel(account, langs.mine);
  const onlyMe = useOnlyMe({
    account,
    device: cable.systemMic,
    ticketState: engine.speakerFilter,
    voiceUnrecognized: engine.voiceUnrecognized,
    lang: langs.mine,
  });

  // Captions, the duties, power, restarts, the tour, quitting.
  const captions = captionPlace({
    captionMode: settings.captionMode,
    barCompact: settings.barCompact,
    preparing: state.preparing,
    phase: state.phase,
    passthrough: engine.state.passthrough,
    ...near,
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
  const power = usePower({ ...issue, account, engine, near });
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

  // The action table, and what runs it besides the views.
  const actions = barActions({
    engine,
    issue,
    power,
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
  const controls = useMemo(
    () => ({
      surface: surfaces.surface,
      view: state.view,
      expanded: island.expanded,
      maxPanelHeight: size.maxPanel,
      expand: island.expand,
      collapse: island.collapse,
      openSurface: surfaces.openSurface,
      toast: showToast,
      meetingSoon: duties.agenda.anySoon,
    }),
    [surfaces, state.view, island, size.maxPanel, showToast, duties.agenda.anySoon],
  );
  const bar = useActionTable([...actions, ...pluginActions], controls);
  useIslandPopRequests(bar);
  const drag = useDrag(() => bar.run("island.toggle"), near.releaseDock);
  useOpacityWheel(
    settings.barOpacity,
    useCallback((barOpacity: number) => update({ barOpacity }), [update]),
  );
  const copy = useCopy(showToast);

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
    voiceLabel,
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
    issueActions: issueActionsOf(bar, copy),
  };
  return (
    <BarScopeProvider value={scope}>
      <CaptionFeedProvider
        langs={langs}
        showLive={captions.showCaptions}
        meetingOpen={near.meetingOpen}
        onNewCaption={(key) =>
          island.caption(key, { inIsland: captions.opensIsland, autoCollapseS: settings.barAutoCollapseS })
        }
      >
        {pluginDuties.map((Duty, i) => (
          <Duty key={i} bar={bar} />
        ))}
        <BarFrame drag={drag} />
      </CaptionFeedProvider>
    </BarScopeProvider>
  );
}
