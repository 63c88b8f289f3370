// What other features may use of camera: they import it from here only.
export { repairCameraDelay, type CameraDelay } from "./rules/camera";
export { formatDelaySeconds } from "./delay";
export { camSettingText, delaySeconds, useCameraStatus } from "./cameraStatus";
