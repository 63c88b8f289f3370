// The voice sample recorder's state and how each step changes it: the
// recording, its take and what the back end made of it, and the save. Pure:
// useRecorder drives the native recorder and the back end and applies their
// answers as these actions.
import type { TextKey } from "../../platform/i18n/texts";
import type { PreparedVoice } from "../../platform/backend/records";
import type { MeterSample } from "../../ui/meter/meterModel";
import type { SampleQuality } from "./quality";
import { recordingLanguage } from "./scripts";

export const MIN_RECORDING_S = 30;
export const MAX_RECORDING_S = 60;
export const NAME_MAX = 60;

export type RecorderPhase = "idle" | "recording" | "analyzing" | "recorded" | "upload" | "clone" | "done";

export interface RecorderState {
  language: string;
  phase: RecorderPhase;
  /** Seconds recorded: the clock while recording, the take's length after. */
  elapsed: number;
  error: string;
  name: string;
  /** The take and its local address. */
  file: File | null;
  url: string | null;
  prepared: PreparedVoice | null;
  quality: SampleQuality | null;
  /** The follower has lit the whole text. */
  scriptDone: boolean;
  stepUp: boolean;
  /** The microphone is being opened. */
  opening: boolean;
  sample: MeterSample | null;
  /** The recording language's sheet is open. */
  picking: boolean;
  /** The compact view shows all the tips. */
  tipsOpen: boolean;
}

export type RecorderAction =
  | { type: "pick"; open: boolean }
  | { type: "language"; language: string }
  | { type: "tips" }
  | { type: "starting" }
  | { type: "error"; text: string }
  | { type: "take"; file: File | null; url: string | null }
  | { type: "opening"; on: boolean }
  | { type: "recording" }
  | { type: "meter"; sample: MeterSample | null; scriptDone?: boolean }
  | { type: "elapsed"; seconds: number }
  /** The recording ended without a take (the preview, a failure): back to the start. */
  | { type: "idle"; error?: string }
  | { type: "analyzing" }
  | { type: "recorded"; prepared: PreparedVoice | null; quality: SampleQuality | null }
  | { type: "again" }
  | { type: "saving" }
  | { type: "stage"; stage: "upload" | "clone" }
  | { type: "saved" }
  | { type: "saveFailed"; stepUp: boolean; text: string }
  | { type: "verified" }
  | { type: "name"; name: string };

export function initialRecorderState(lang: string): RecorderState {
  return {
    language: recordingLanguage(lang),
    phase: "idle",
    elapsed: 0,
    error: "",
    name: "",
    file: null,
    url: null,
    prepared: null,
    quality: null,
    scriptDone: false,
    stepUp: false,
    opening: false,
    sample: null,
    picking: false,
    tipsOpen: false,
  };
}

export function recorderReducer(s: RecorderState, a: RecorderAction): RecorderState {
  switch (a.type) {
    case "pick":
      return { ...s, picking: a.open };
    case "language":
      return { ...s, language: a.language, picking: false };
    case "tips":
      return { ...s, tipsOpen: !s.tipsOpen };
    case "starting":
      return { ...s, error: "", prepared: null, quality: null, scriptDone: false, stepUp: false };
    case "error":
      return { ...s, error: a.text };
    case "take":
      return { ...s, file: a.file, url: a.url };
    case "opening":
      return { ...s, opening: a.on };
    case "recording":
      return { ...s, elapsed: 0, phase: "recording" };
    case "meter":
      return { ...s, sample: a.sample, scriptDone: s.scriptDone || a.scriptDone === true };
    case "elapsed":
      return { ...s, elapsed: a.seconds };
    case "idle":
      return { ...s, phase: "idle", error: a.error ?? s.error };
    case "analyzing":
      return { ...s, phase: "analyzing" };
    case "recorded":
      return { ...s, prepared: a.prepared, quality: a.quality, phase: "recorded" };
    case "again":
      return {
        ...s,
        file: null,
        url: null,
        prepared: null,
        quality: null,
        elapsed: 0,
        error: "",
        stepUp: false,
        phase: "idle",
      };
    case "saving":
      return { ...s, error: "", phase: s.prepared ? "clone" : "upload" };
    case "stage":
      return { ...s, phase: a.stage };
    case "saved":
      return { ...s, stepUp: false, phase: "done" };
    case "saveFailed":
      return a.stepUp ? { ...s, stepUp: true, phase: "recorded" } : { ...s, error: a.text, phase: "recorded" };
    case "verified":
      return { ...s, stepUp: false };
    case "name":
      return { ...s, name: a.name.slice(0, NAME_MAX) };
  }
}

/** What the view draws of a state: which parts show, what the clock and the save button say. */
export function recorderView(s: Pick<RecorderState, "phase" | "elapsed" | "quality">) {
  const { phase, elapsed } = s;
  const recording = phase === "recording";
  const busySaving = phase === "analyzing" || phase === "upload" || phase === "clone";
  const saveKey: TextKey =
    phase === "analyzing"
      ? "recorder.analyzing"
      : phase === "upload"
        ? "recorder.uploading"
        : phase === "clone"
          ? "recorder.saving"
          : "recorder.save";
  return {
    hasTake: phase === "recorded" || phase === "upload" || phase === "clone",
    busySaving,
    poor: s.quality?.grade === "poor",
    tooShort: elapsed < MIN_RECORDING_S,
    canPickLanguage: phase === "idle" || phase === "done",
    /** The compact header's Cancel: not while recording or saving. */
    canCancel: !recording && !busySaving,
    showsText: phase === "idle" || phase === "recording" || phase === "done",
    /** While recording the seconds left, whole; after, the seconds recorded to a tenth. */
    clock: recording
      ? ({ key: "recorder.remaining", s: Math.max(0, Math.round(MAX_RECORDING_S - elapsed)) } as const)
      : ({ key: "recorder.elapsed", s: elapsed.toFixed(1) } as const),
    /** How much of the longest recording is filled, 0 to 1. */
    fill: Math.min(1, elapsed / MAX_RECORDING_S),
    saveKey,
  };
}

export type RecorderView = ReturnType<typeof recorderView>;
