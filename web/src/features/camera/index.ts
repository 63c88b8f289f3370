// What other features may use of camera: they import it from here only.
export { repairCameraDelay, type CameraDelay } from "./rules/camera";
export { camTextFor, formatDelaySeconds } from "./texts";
export { camSettingText, delaySeconds, useCameraStatus } from "./cameraStatus";
