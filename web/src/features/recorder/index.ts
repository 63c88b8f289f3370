// What other features may use of the voice sample recorder: they import it from here only.
export { READING_SCRIPTS, isRtl, readingScript, recordingLanguage } from "./scripts";
export { ReadingFollower, readingUnits } from "./follower";
export { analyse, analyseBlob, gradeQuality, readServerQuality, wavSamples, type SampleQuality } from "./quality";
export { ReadingView } from "./ReadingView";
export { MIN_RECORDING_S } from "./state";
export { TIP_KEYS, defaultVoiceName, qualityCopy } from "./copy";
export { VoiceRecorder, type RecorderAccount } from "./VoiceRecorder";
export {
  RecordingLanguageRow,
  RecordingLanguageSheet,
  RecordingPlayback,
  SaveProblems,
  usePendingRecording,
} from "./parts";
