// What other features may use of audio: they import it from here only.
export { DEMO_DEVICES, readDeviceList, warningText, type DeviceList } from "./rules/audio";
export { AdvancedSection, AudioPanel } from "./views/AudioPanel";
export { HearingCard } from "./views/HearingCard";
export { nearestLevel, originalMode, originalView, previewOriginal } from "./rules/hearing";
