// The bar window's application: the floating island the user lives in. It
// only wires the bar's concerns together, each of which lives with its state
// and rules in a module of its own, and hands the views the action table and
// the handles they select their state through (./scope):
//   engine/   the engine picture, the start issue and the bar state derived
//             from them; the power action
//   state/    the island, the one open surface, the toast, the update card
//   window/   the window's size and click-through rectangles, dragging, the
//             accent and the transparency
//   captions/ where captions show; tour/ the island tour; duties/ the
//             background duties and what the neighbours hold; menus/ the
//             bell's entries, the profile, quitting
//   actions/  the table every button, menu, key and request runs
//   island/   the views: the frame, the island's forms, the column of cards
// What the concerns derive goes into the picture (a store the views select
// from) once each rendering of the bar is done, so that a view renders again
// only for what it shows. Features plug in through their bar plug-ins (./plugins).
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { createStore } from "../../platform/store";
import { useSettings } from "../../features/settings";
import { ownLanguages } from "../../features/engine";
import { useBackend, brandVars, useApplyBrand, useOrgBrand } from "../../features/account";
import { useVoiceLabel } from "../../features/voice";
import { useOnlyMe } from "../../features/speaker";
import { useVcamStatus } from "../../features/camera";
import { useBarEngine } from "./engine/useBarEngine";
import { usePower } from "./engine/power";
import { issueNeedsAttention } from "./issues/startIssue";
import { useAppInfo, useIsland, useOpensIsland } from "./state/island";
import { useSurfaces } from "./state/surfaces";
import { useToast } from "./state/toast";
import { useBarUpdates } from "./state/updates";
import { useWindowSize } from "./window/useWindowSize";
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
import { BarScopeProvider, type BarPicture, type BarScope, type VoiceMode } from "./scope";
import { CaptionFeedProvider } from "./island/captionFeed";
import { BarFrame } from "./island/Frame";

const query = () => new URLSearchParams(typeof location === "undefined" ? "" : location.search);

export function BarApp() {
  const params = useMemo(query, []);
  const { settings, update, saveNow, loaded } = useSettings();
  const system = useSystemLocale(settings.uiLocale, loaded);
  const account = useBackend();
  const near = useNeighbours();
  const camera = useVcamStatus();
  const toast = useToast();
  const showToast = toast.show;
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

  // Captions, the duties, power, the tour, quitting.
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
  // Saved at once, like any setting (once): the native side restarts a running translation for it.
  const switchVoiceMode = useCallback(
    (voiceMode: VoiceMode) => {
      update({ voiceMode });
      void saveNow();
    },
    [update, saveNow],
  );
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
  const { run, label } = bar;
  useIslandPopRequests(bar);
  useOpacityWheel(
    settings.barOpacity,
    useCallback((barOpacity: number) => update({ barOpacity }), [update]),
  );
  const copy = useCopy(showToast);

  const picture: BarPicture = {
    ...eng,
    bar,
    system,
    near,
    maxPanel: size.maxPanel,
    captions,
    langs,
    voiceMode,
    voiceLabel,
    switchVoiceMode,
    tour,
    updates,
    duties,
    me,
    brand,
    version,
    onlyMe,
  };
  // The first rendering's picture is the store's first value; each later one
  // reaches the views as the rendering is done, before the page is painted.
  const [pictureStore] = useState(() => createStore(picture));
  useLayoutEffect(() => pictureStore.set(picture));

  const { contentRef, islandRef, measurePanel } = size;
  const measureLatest = useLatest(measurePanel);
  const scope: BarScope = useMemo(() => {
    const table = { run, label };
    return {
      table,
      picture: pictureStore,
      toast: toast.line,
      size: { contentRef, islandRef, measurePanel: () => measureLatest.current() },
      issueActions: issueActionsOf(table, copy),
      previewEnabled: params.get("enabled") === "1",
    };
  }, [run, label, pictureStore, toast.line, contentRef, islandRef, measureLatest, copy, params]);
  return (
    <BarScopeProvider value={scope}>
      <CaptionFeedProvider
        account={account.user?.id ?? ""}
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
        <BarFrame />
      </CaptionFeedProvider>
    </BarScopeProvider>
  );
}

/** A ref holding the newest value, for a handle that must stay the same while what it calls changes. */
function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
