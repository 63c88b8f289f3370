// What other features may use of camera: they import it from here only.
export { repairCameraDelay, type CameraDelay } from "./rules/camera";
export { formatDelaySeconds, normalizeCameraDelay, outLatencyMs, effectiveCameraDelay } from "./delay";
export {
  useVcamStatus,
  useVcamControls,
  useCameraList,
  useVcamPreview,
  turnVcamOff,
  useCameraActive,
  vcamStore,
  VcamStore,
  type VcamPort,
} from "./store";
export { camText, camTextFor } from "./texts";
export { avatarPick, SETTINGS_FOCUS_KEY, useCameraGuard } from "./avatarStore";
export { CameraLine, CameraPanel } from "./views/CameraPanel";
