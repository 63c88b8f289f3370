// The page's hold on the virtual camera: one store of the camera status, fed by
// the native side ("vcam_status" once, then every "vcam-status"), and the hooks
// through which views read it, change the camera, list the webcams and draw
// the preview. Outside the application a sample status chosen by the page's
// address stands in, and the controls change it locally.
import { useCallback, useEffect, useRef, useState } from "react";
import { inShell, VcamBridge } from "../../platform/bridge";
import type { Unlisten } from "../../platform/events";
import { createStore, useStore, type Store } from "../../platform/store";
import type { VcamSource, VcamStatus } from "../../platform/types";
import {
  cameraActive,
  cameraInUse,
  PREVIEW_HEIGHT,
  PREVIEW_WIDTH,
  sampleCameraStatus,
  startPreviewPoll,
  testPattern,
  type CameraState,
} from "./rules/camera";

/** What the store asks of the native side. */
export interface VcamPort {
  inShell: boolean;
  status(): Promise<VcamStatus>;
  onStatus(handler: (s: VcamStatus) => void): Promise<Unlisten>;
  setEnabled(on: boolean): Promise<VcamStatus>;
  setSource(source: VcamSource): Promise<VcamStatus>;
  setCamera(id: string | null): Promise<VcamStatus>;
  install(): Promise<VcamStatus>;
  openPrivacy(): Promise<unknown>;
  listCameras(): Promise<{ id: string; name: string }[]>;
  preview(): Promise<unknown>;
  /** The first status outside the application: a sample, or none. */
  sample(): VcamStatus | null;
}

const FACE_STATES = ["off", "starting", "live", "busy", "error"];

/** The sample status of a preview page: "vcam" names the state, "os" the platform, "view" and "face" the avatar. */
export function sampleFromQuery(search: string): VcamStatus | null {
  const q = new URLSearchParams(search);
  const view = q.get("view") ?? "";
  const island = view.startsWith("avatar-island");
  const state = q.get("vcam") ?? (island ? "live" : null);
  if (!state) return null;
  const s = sampleCameraStatus(state as CameraState, q.get("os") ?? "linux") as VcamStatus;
  if (island) {
    s.source = "bank_avatar";
    s.bankReady = true;
    const face = q.get("face");
    if (face && FACE_STATES.includes(face)) s.face = face;
  }
  return s;
}

export class VcamStore {
  private readonly store: Store<VcamStatus | null>;
  private started = false;

  constructor(readonly port: VcamPort) {
    // The first view starts following the status; the subscription stays.
    this.store = createStore(port.inShell ? null : port.sample(), { start: () => this.start() });
  }

  getSnapshot = (): VcamStatus | null => this.store.getSnapshot();

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  /** Every new status is kept and every view told. */
  set = (status: VcamStatus | null): void => this.store.set(status);

  /** Once per page, with the first view: the current status, then the events. The subscription stays. */
  private start(): void {
    if (this.started || !this.port.inShell) return;
    this.started = true;
    this.port.onStatus((s) => this.set(s)).catch(() => {});
    this.port.status().then(
      (s) => {
        // An event that arrived while asking is newer than this answer.
        if (this.getSnapshot() === null) this.set(s);
      },
      () => {},
    );
  }
}

export const shellVcamPort: VcamPort = {
  inShell,
  status: () => VcamBridge.status(),
  onStatus: (h) => VcamBridge.onStatus(h),
  setEnabled: (on) => VcamBridge.setEnabled(on),
  setSource: (source) => VcamBridge.setSource(source),
  setCamera: (id) => VcamBridge.setCamera(id),
  install: () => VcamBridge.install(),
  openPrivacy: () => VcamBridge.openPrivacy(),
  listCameras: () => VcamBridge.listCameras(),
  preview: () => VcamBridge.preview(),
  sample: () => sampleFromQuery(typeof location === "undefined" ? "" : location.search),
};

let pageStore: VcamStore | null = null;

/** The one camera store of this page. */
export function vcamStore(): VcamStore {
  pageStore ??= new VcamStore(shellVcamPort);
  return pageStore;
}

export function useVcamStatus(store: VcamStore = vcamStore()): VcamStatus | null {
  return useStore(store);
}

/** Whether the bar shows the camera line: the camera is on and installed and not off. */
export function useCameraActive(): boolean {
  return useStore(vcamStore(), (status) => !!status && cameraActive(status));
}

/** Switches the camera off; it never fails to its caller. */
export function turnVcamOff(store: VcamStore = vcamStore()): void {
  if (store.port.inShell) {
    store.port.setEnabled(false).then(store.set, () => {});
    return;
  }
  const s = store.getSnapshot();
  if (s) store.set({ ...s, enabled: false, state: "off" });
}

export type VcamPending = "toggle" | "source" | "camera" | "install" | null;

export interface VcamControls {
  status: VcamStatus | null;
  pending: VcamPending;
  failed: boolean;
  setEnabled(on: boolean): Promise<void>;
  setSource(source: VcamSource): Promise<void>;
  setCamera(id: string | null): Promise<void>;
  install(): Promise<void>;
  openPrivacy(): Promise<void>;
}

export function useVcamControls(store: VcamStore = vcamStore()): VcamControls {
  const status = useVcamStatus(store);
  const [pending, setPending] = useState<VcamPending>(null);
  const [failed, setFailed] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const run = useCallback(
    async (
      kind: Exclude<VcamPending, null>,
      native: () => Promise<VcamStatus>,
      local: (s: VcamStatus) => VcamStatus,
    ) => {
      setPending(kind);
      setFailed(false);
      try {
        if (store.port.inShell) {
          const answer = await native();
          // Every camera command answers the status; anything else leaves the one shown.
          if (answer && typeof answer === "object") store.set(answer);
        } else {
          const s = store.getSnapshot();
          if (s) store.set(local(s));
        }
      } catch {
        if (alive.current) setFailed(true);
      } finally {
        // Only the newest operation's kind is shown as pending.
        if (alive.current) setPending((p) => (p === kind ? null : p));
      }
    },
    [store],
  );

  const setEnabled = useCallback(
    (on: boolean) =>
      run(
        "toggle",
        () => store.port.setEnabled(on),
        (s) => ({ ...s, enabled: on, state: on ? "live" : "off" }),
      ),
    [run, store],
  );
  // The avatar sources are not offered here: the native side is always asked for the webcam.
  const setSource = useCallback(
    (source: VcamSource) =>
      run(
        "source",
        () => store.port.setSource("camera"),
        (s) => ({ ...s, source }),
      ),
    [run, store],
  );
  const setCamera = useCallback(
    (id: string | null) =>
      run(
        "camera",
        () => store.port.setCamera(id),
        (s) => ({ ...s, cameraId: id }),
      ),
    [run, store],
  );
  const install = useCallback(
    () =>
      run(
        "install",
        () => store.port.install(),
        (s) => ({ ...s, installed: true, enabled: true, state: "starting" }),
      ),
    [run, store],
  );
  const openPrivacy = useCallback(async () => {
    if (!store.port.inShell) return;
    try {
      await store.port.openPrivacy();
    } catch {
      if (alive.current) setFailed(true);
    }
  }, [store]);

  return { status, pending, failed, setEnabled, setSource, setCamera, install, openPrivacy };
}

export type CameraListEntry = { id: string; name: string };

const SAMPLE_CAMERAS: readonly CameraListEntry[] = [
  { id: "cam-1", name: "Integrated Camera" },
  { id: "cam-2", name: "USB Webcam" },
];

/** The webcams, asked each time `open` becomes true and not refreshed while it stays so. */
export function useCameraList(open: boolean, store: VcamStore = vcamStore()): CameraListEntry[] {
  const [list, setList] = useState<CameraListEntry[]>([]);
  useEffect(() => {
    if (!open) return;
    if (!store.port.inShell) {
      setList(store.getSnapshot() ? [...SAMPLE_CAMERAS] : []);
      return;
    }
    let live = true;
    store.port.listCameras().then(
      (l) => live && setList(Array.isArray(l) ? l : []),
      () => live && setList([]),
    );
    return () => {
      live = false;
    };
  }, [open, store]);
  return list;
}

/**
 * The camera's preview for a canvas: polled while the camera is in use
 * (enabled, installed, and live, starting, original or busy), drawn at the
 * canvas's own size. `empty` while there is no picture.
 */
export function useVcamPreview(status: VcamStatus | null, store: VcamStore = vcamStore()) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [empty, setEmpty] = useState(true);
  const active = !!status && cameraInUse(status);
  const sample = !store.port.inShell && store.getSnapshot() !== null;
  useEffect(() => {
    if (!active) {
      setEmpty(true);
      return;
    }
    const started = Date.now();
    const fetch = store.port.inShell
      ? () => store.port.preview()
      : sample
        ? () => Promise.resolve(testPattern(Date.now() - started))
        : () => Promise.resolve(null);
    return startPreviewPoll({
      fetch,
      isHidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
      draw: (frame) => {
        if (!frame) return setEmpty(true);
        drawFrame(canvasRef.current, frame);
        setEmpty(false);
      },
    });
  }, [active, sample, store]);
  return { canvasRef, empty };
}

let frameCanvas: HTMLCanvasElement | null = null;

/** Paints a 320 x 180 RGBA frame into the canvas at the canvas's own width and height. */
function drawFrame(canvas: HTMLCanvasElement | null, frame: Uint8Array): void {
  const ctx = canvas?.getContext("2d");
  if (!canvas || !ctx) return;
  const image = new ImageData(new Uint8ClampedArray(frame), PREVIEW_WIDTH);
  if (canvas.width === PREVIEW_WIDTH && canvas.height === PREVIEW_HEIGHT) {
    ctx.putImageData(image, 0, 0);
    return;
  }
  frameCanvas ??= document.createElement("canvas");
  frameCanvas.width = PREVIEW_WIDTH;
  frameCanvas.height = PREVIEW_HEIGHT;
  frameCanvas.getContext("2d")?.putImageData(image, 0, 0);
  ctx.drawImage(frameCanvas, 0, 0, canvas.width, canvas.height);
}
