export { VoiceChoicePanel, CurrentVoiceSample, useCatalog } from "./VoiceChoicePanel";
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
