export { VoiceChoicePanel, CurrentVoiceSample } from "./VoiceChoicePanel";
export { FirstRunVoiceStep, firstRunTab, type PreviewTab } from "./FirstRunVoice";
export { useSamplePlayer } from "./useSamplePlayer";
export {
  useVoiceConsistency,
  voiceLabel,
  useVoiceLabel,
  useCatalog,
  catalogName,
  catalogLang,
  openingTab,
  takeHold,
  releaseHold,
  holdCount,
  setHoldPort,
} from "./voice";
