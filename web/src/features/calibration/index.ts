// What other features may use of the reading calibration: they import it from here only.
export { CALIB_PHRASES, PROMPT_ORDER, PT_READING_SENTENCES } from "./phrases";
export { calibrationScript, extraSentences, hasPhrasePairs, splitSentences, type ScriptItem } from "./script";
export { calibLimits, goodSpeech, nextMove, TakeWatch } from "./rules";
export { VoiceCalibration, type CalibrationAccount } from "./VoiceCalibration";
