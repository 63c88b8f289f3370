// The camera in the bar: its button in the island's button group, the camera
// line while the camera is on, the camera panel, and the duties that keep the
// camera on the webcam, its label strip and its delay current.
import { Suspense, useEffect, useRef } from "react";
import { uiText } from "../../platform/i18n/locale";
import { defineBarPlugin, type BarControls } from "../../ui/bar/plugin";
import { lazyView } from "../../ui/lazyView";
import { useSettings } from "../settings";
import { useEngineSelection, type EngineSnapshot } from "../engine";
import { avatarPick, useCameraGuard } from "./avatarStore";
import { useCameraBadgeOverlay, useCameraDelaySync, translatingOut, type EngineView } from "./duties";
import { useCameraActive, useVcamStatus } from "./store";

// The line and the panel load the first time one shows. The button is drawn
// only by the island's main view, which loads after the first paint: its code
// loads as soon as the bar is idle (CameraDuty), so that it is there when the
// main view is.
const CameraButton = lazyView(() => import("./views/CameraViews").then((m) => m.CameraButton));
const CameraLine = lazyView(() => import("./views/CameraPanel").then((m) => m.CameraLine));
const CameraPanel = lazyView(() => import("./views/CameraPanel").then((m) => m.CameraPanel));

function CameraBarButton({ bar }: { bar: BarControls }) {
  return (
    <Suspense fallback={null}>
      <CameraButton
        active={bar.surface === "camera"}
        titleOn={uiText("bar.camera.on")}
        onClick={() => bar.run("camera.toggle")}
      />
    </Suspense>
  );
}

function CameraBarLine({ bar }: { bar: BarControls }) {
  const active = useCameraActive();
  return active ? (
    <Suspense fallback={null}>
      <CameraLine onMore={() => bar.openSurface("camera", false)} />
    </Suspense>
  ) : null;
}

function CameraBarCard({ bar }: { bar: BarControls }) {
  const { settings, update } = useSettings();
  return (
    <CameraPanel
      onClose={() => bar.openSurface(null)}
      badgePrefs={{ translation: settings.aiBadge !== false }}
      voiceMode={settings.voiceMode === "original" ? "original" : "translated"}
      onBadge={(on) => update({ aiBadge: on })}
      maxHeight={bar.maxPanelHeight - 24}
    />
  );
}

const engineView = (s: EngineSnapshot): EngineView => ({
  status: s.state.status,
  passthrough: s.state.passthrough,
  sentences: s.sentences,
});
const sameEngineView = (a: EngineView, b: EngineView) =>
  a.status === b.status && a.passthrough === b.passthrough && a.sentences === b.sentences;

function CameraDuty({ bar }: { bar: BarControls }) {
  const status = useVcamStatus();
  const { settings } = useSettings();
  const engine = useEngineSelection(engineView, sameEngineView);
  const translating = translatingOut(engine, settings);
  useCameraGuard(status);
  useCameraBadgeOverlay(status, settings, translating);
  useCameraDelaySync(status, settings.cameraDelay, engine, translating);
  // The button's code loads once the bar has painted and is idle.
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((f: () => void) => window.setTimeout(f, 200));
    idle(() => void CameraButton.preload());
  }, []);

  // An avatar pick opens the camera panel (which answers it).
  const barRef = useRef(bar);
  barRef.current = bar;
  useEffect(
    () =>
      avatarPick.listen(() => {
        barRef.current.expand();
        barRef.current.openSurface("camera", false);
      }),
    [],
  );
  return null;
}

export default defineBarPlugin({
  actions: [{ id: "camera.toggle", label: "cam.button", run: (bar) => bar.openSurface("camera") }],
  buttons: [{ id: "camera", order: 20, Button: CameraBarButton }],
  lines: [{ id: "camera", shows: (bar) => bar.surface !== "camera", Line: CameraBarLine }],
  cards: [
    {
      id: "camera",
      width: 660,
      shows: (bar) => bar.view === "transcript" && bar.surface === "camera",
      Card: CameraBarCard,
    },
  ],
  duties: [CameraDuty],
});

declare module "../../ui/bar/plugin" {
  interface BarActionIds {
    "camera.toggle": true;
  }
}
