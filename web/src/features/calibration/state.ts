// The reading calibration's state and how each step of it changes: the stage,
// the sentence being read and its takes, the recording made of them, and the
// save. Pure: the native recorder and the back end are driven by
// useCalibration, which applies these actions as their answers come.
import type { CalibTake } from "../../platform/types";
import type { PreparedVoice } from "../../platform/backend/records";
import type { MeterSample } from "../../ui/meter/meterModel";
import { recordingLanguage, type SampleQuality } from "../recorder";
import { calibLimits, goodSpeech } from "./rules";
import { calibrationScript, type ScriptItem } from "./script";

export type CalibStage = "intro" | "recording" | "analyzing" | "review" | "saving" | "done";

/** What the native recorder reports when the calibration stops. */
export type CalibResult = { device: string; durationS: number; speechS: number };

export interface CalibState {
  language: string;
  stage: CalibStage;
  /** While recording: a take of the current sentence is being recorded, or it has one. */
  sub: "listening" | "judged";
  script: ScriptItem[];
  index: number;
  takes: Readonly<Record<number, CalibTake>>;
  sample: MeterSample | null;
  voiceNow: boolean;
  /** What the running translation heard of the sentence. */
  heard: string;
  device: string;
  engineRunning: boolean;
  result: CalibResult | null;
  /** The joined recording and its local address. */
  file: File | null;
  url: string | null;
  prepared: PreparedVoice | null;
  quality: SampleQuality | null;
  name: string;
  recognize: boolean;
  stepUp: boolean;
  error: string;
  enrolled: "ok" | "error" | null;
  playing: boolean;
  starting: boolean;
  /** The recording language's sheet is open. */
  picking: boolean;
}

export type CalibAction =
  | { type: "pick"; open: boolean }
  | { type: "language"; language: string }
  | { type: "starting" }
  | { type: "started"; device: string; engineRunning: boolean }
  | { type: "startEnded" }
  | { type: "begin"; index: number }
  | { type: "meter"; sample: MeterSample; voice: boolean }
  | { type: "heard"; text: string }
  | { type: "judged"; index: number; take: CalibTake }
  | { type: "show"; index: number }
  | { type: "forget"; index: number }
  | { type: "extend"; items: readonly ScriptItem[] }
  | { type: "analyzing" }
  | {
      type: "reviewed";
      result: CalibResult;
      file: File;
      url: string;
      prepared: PreparedVoice | null;
      quality: SampleQuality | null;
    }
  | { type: "error"; text: string }
  /** The recording ended on a failure (the microphone went, the stop failed): back to the start. */
  | { type: "lost"; text: string }
  | { type: "cancel" }
  | { type: "playing"; on: boolean }
  | { type: "name"; name: string }
  | { type: "recognize"; on: boolean }
  | { type: "saving" }
  | { type: "saved" }
  | { type: "saveFailed"; stepUp: boolean; text: string }
  | { type: "verified" }
  | { type: "enrolled"; ok: boolean };

export const NAME_MAX = 60;

export function initialCalibState(lang: string): CalibState {
  const language = recordingLanguage(lang);
  return {
    language,
    stage: "intro",
    sub: "listening",
    script: calibrationScript(language),
    index: 0,
    takes: {},
    sample: null,
    voiceNow: false,
    heard: "",
    device: "",
    engineRunning: false,
    result: null,
    file: null,
    url: null,
    prepared: null,
    quality: null,
    name: "",
    recognize: false,
    stepUp: false,
    error: "",
    enrolled: null,
    playing: false,
    starting: false,
    picking: false,
  };
}

export function calibReducer(s: CalibState, a: CalibAction): CalibState {
  switch (a.type) {
    case "pick":
      return { ...s, picking: a.open };
    case "language":
      return { ...s, language: a.language, script: calibrationScript(a.language), picking: false };
    case "starting":
      // A new reading: the last one's takes, answers and errors go; its recording stays until the next one replaces it.
      return {
        ...s,
        error: "",
        result: null,
        prepared: null,
        quality: null,
        heard: "",
        takes: {},
        enrolled: null,
        stepUp: false,
        script: calibrationScript(s.language),
        starting: true,
      };
    case "started":
      return { ...s, stage: "recording", device: a.device, engineRunning: a.engineRunning };
    case "startEnded":
      return { ...s, starting: false };
    case "begin":
      return { ...s, index: a.index, sub: "listening", heard: "", sample: null, voiceNow: false };
    case "meter":
      return { ...s, sample: a.sample, voiceNow: a.voice };
    case "heard":
      return { ...s, heard: a.text };
    case "judged": {
      const takes = { ...s.takes, [a.index]: a.take };
      // A take that comes back after the user moved to another sentence is kept, and that sentence goes on.
      if (a.index !== s.index) return { ...s, takes };
      return { ...s, takes, sub: "judged", sample: null };
    }
    case "show":
      return { ...s, index: a.index, sub: "judged", sample: null };
    case "forget": {
      const takes = { ...s.takes };
      delete takes[a.index];
      return { ...s, takes };
    }
    case "extend":
      return { ...s, script: [...s.script, ...a.items] };
    case "analyzing":
      return { ...s, stage: "analyzing" };
    case "reviewed":
      return {
        ...s,
        stage: "review",
        result: a.result,
        file: a.file,
        url: a.url,
        prepared: a.prepared,
        quality: a.quality,
      };
    case "error":
      return { ...s, error: a.text };
    case "lost":
      return { ...s, error: a.text, stage: "intro" };
    case "cancel":
      return { ...s, stage: "intro" };
    case "playing":
      return { ...s, playing: a.on };
    case "name":
      return { ...s, name: a.name.slice(0, NAME_MAX) };
    case "recognize":
      return { ...s, recognize: a.on };
    case "saving":
      return { ...s, error: "", stage: "saving" };
    case "saved":
      return { ...s, stepUp: false, stage: "done" };
    case "saveFailed":
      return a.stepUp ? { ...s, stepUp: true, stage: "review" } : { ...s, error: a.text, stage: "review" };
    case "verified":
      return { ...s, stepUp: false };
    case "enrolled":
      return { ...s, enrolled: a.ok ? "ok" : "error" };
  }
}

/** Whether a recording of this result is too short to become a voice (none yet counts as too short). */
export const tooShort = (result: CalibResult | null) => !result || result.durationS < calibLimits.minGoodS;

/** What the recording stage shows beside the sentence. */
export function readingProgress(s: Pick<CalibState, "takes" | "index" | "script">) {
  const good = goodSpeech(s.takes);
  return {
    good,
    /** Seconds of good speech shown, rounded. */
    shown: Math.round(good),
    enough: good >= calibLimits.minGoodS,
    /** From the third-last sentence on, while there is not enough: how much is missing. */
    warnShort: s.index >= s.script.length - 3 && good < calibLimits.minGoodS,
    canFinish: good >= 1,
  };
}
