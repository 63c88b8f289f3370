export { VoiceChoicePanel, CurrentVoiceSample, useCatalog } from "./VoiceChoicePanel";
export { FirstRunVoiceStep, firstRunTab, type PreviewTab } from "./FirstRunVoice";
export { useSamplePlayer } from "./useSamplePlayer";
export {
  useVoiceConsistency,
  voiceLabel,
  catalogName,
  catalogLang,
  openingTab,
  takeHold,
  releaseHold,
  holdCount,
  setHoldPort,
} from "./voice";
