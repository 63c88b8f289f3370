// What other features may use of engine: they import it from here only.
export { isActive, type EngineStatusView, type MicQualityReading } from "./status";
export {
  ENGINE_LANGUAGES,
  LANGUAGE_SEARCH_WORDS,
  chooseTargetLanguage,
  formatLanguageList,
  formatNameList,
  isListedLanguage,
  languageQuality,
  languageShortLabel,
  ownLanguages,
  qualityNote,
} from "./languages";
export {
  VOICE_STATES,
  barEngineState,
  isObj,
  parseVoiceState,
  prepSteps,
  type BarEngineState,
  type PrepStep,
  type Readiness,
  type VoiceReadiness,
  type VoiceState,
  type VoiceStateName,
} from "./readiness";
export { type EngineActions, type UseEngineState } from "./useEngineState";
export { EngineStatusPanel } from "./views/EngineStatusPanel";
export { type RoomStatus } from "./status";
export type { EngineSnapshot, Sentence } from "./engineStore";
export { engineStore, engineActions, useEngineState, useEngineSelection } from "./useEngineState";
