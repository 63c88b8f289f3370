// What other features may use of audio: they import it from here only.
export {
  DEMO_DEVICES,
  devicesInUse,
  isNoisePoor,
  platformName,
  readDeviceList,
  warningText,
  type DeviceList,
} from "./rules/audio";
export {
  Lehmer,
  MeterPreview,
  meterScenario,
  previewMicTake,
  readingNoisePoor,
  statusSample,
  type MeterScenario,
} from "./rules/samples";
export { AdvancedSection, AudioPanel } from "./views/AudioPanel";
export { MicTestPanel } from "./views/MicTestPanel";
export { useMicJob } from "./micJob";
export { VMIC_NAME } from "./rules/vmic";
export { VmicStatusCard } from "./views/VmicViews";
export { useVirtualAudioStatus } from "./useVirtualAudio";
export { HearingCard } from "./views/HearingCard";
export { nearestLevel, originalMode, originalView, previewOriginal } from "./rules/hearing";
