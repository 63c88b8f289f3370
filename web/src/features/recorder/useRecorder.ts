// The voice sample recorder at work: one recording at a time (and none while
// another job holds the microphone), read until the user stops or the limit,
// its take checked here and by the back end, and saved as a cloned voice. The
// state and its steps are ./state's; this hook drives the recorder and the
// back end, and applies their answers.
import { useEffect, useRef, useState } from "react";
import { uiText } from "../../platform/i18n/locale";
import { inShell, wavFile } from "../../platform/bridge";
import { usePoll } from "../../platform/poll";
import type { PreparedVoice, Voice, VoiceSample } from "../../platform/backend/records";
import { useMeter } from "../../ui/meter/useMeter";
import { useReducerNow } from "../../ui/reducerNow";
import { STEP_UP_REQUIRED } from "../account";
import { meterScenario, useMicJob } from "../audio";
import { defaultVoiceName } from "./copy";
import { ReadingFollower } from "./follower";
import { usePendingRecording } from "./parts";
import { previewRecorderPort, shellRecorderPort, type RecorderPort } from "./port";
import { analyseBlob, readServerQuality } from "./quality";
import { readingScript } from "./scripts";
import { initialRecorderState, MAX_RECORDING_S, MIN_RECORDING_S, recorderReducer } from "./state";

export interface RecorderAccount {
  prepareVoice: (s: VoiceSample) => Promise<PreparedVoice | null>;
  discardRecording: (id: string) => Promise<void>;
  cloneVoice: (s: VoiceSample, onStage?: (s: "upload" | "clone") => void) => Promise<Voice>;
  verifyMfa: (code: string) => Promise<void>;
  busy: boolean;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const search = () => (typeof location === "undefined" ? "" : location.search);

export function defaultRecorderPort(): RecorderPort {
  return inShell ? shellRecorderPort() : previewRecorderPort(meterScenario(search()));
}

export function useRecorder(p: {
  account: RecorderAccount;
  lang: string;
  onSaved?: (voice: Voice) => void;
  port?: RecorderPort;
}) {
  const { account } = p;
  const [port] = useState(() => p.port ?? defaultRecorderPort());
  const { state, dispatch, now } = useReducerNow(recorderReducer, () => initialRecorderState(p.lang));
  const pending = usePendingRecording(account);
  const mic = useMicJob();
  const follower = useRef<ReadingFollower | null>(null);
  const generation = useRef(0);
  const starting = useRef(false);
  const stopping = useRef(false);
  const urlRef = useRef<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      port.release();
      generation.current += 1;
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
    };
  }, [port]);

  const keepFile = (file: File | null) => {
    if (urlRef.current) URL.revokeObjectURL(urlRef.current);
    urlRef.current = file ? URL.createObjectURL(file) : null;
    dispatch({ type: "take", file, url: urlRef.current });
  };

  /** Ends the native session and frees the microphone for other jobs. */
  const release = () => {
    port.release();
    mic.release();
  };

  const analyse = async (file: File, seconds: number) => {
    const gen = ++generation.current;
    dispatch({ type: "analyzing" });
    const [local, prepared] = await Promise.all([
      analyseBlob(file),
      seconds >= MIN_RECORDING_S
        ? account.prepareVoice({ blob: file, language: now().language, durationS: seconds }).catch(() => null)
        : Promise.resolve(null),
    ]);
    if (gen !== generation.current || !alive.current) {
      pending.drop(prepared?.recordingId);
      return;
    }
    pending.keep(prepared?.recordingId ?? null);
    dispatch({ type: "recorded", prepared, quality: readServerQuality(prepared?.quality) ?? local });
  };

  const stop = async () => {
    if (now().phase !== "recording" || stopping.current) return;
    stopping.current = true;
    dispatch({ type: "meter", sample: null });
    try {
      const take = await port.stop();
      mic.release();
      if (!alive.current) return;
      if (!take) {
        // The preview has no microphone: it returns to the start without a take.
        dispatch({ type: "idle" });
        return;
      }
      const file = wavFile(take.bytes, "voice.wav");
      dispatch({ type: "elapsed", seconds: take.seconds });
      keepFile(file);
      await analyse(file, take.seconds);
    } catch {
      mic.release();
      if (alive.current) dispatch({ type: "idle", error: uiText("calib.error") });
    } finally {
      stopping.current = false;
    }
  };

  const start = async () => {
    // One recording at a time, and none while another job holds the microphone.
    if (starting.current || now().phase === "recording" || !mic.claim()) return;
    const { language } = now();
    dispatch({ type: "starting" });
    const startAt = Number(new URLSearchParams(search()).get("recAt")) || 0;
    follower.current = new ReadingFollower(readingScript(language), language, startAt);
    if (!port.supported) {
      mic.release();
      dispatch({ type: "error", text: uiText("recorder.unsupported") });
      return;
    }
    pending.discard();
    keepFile(null);
    starting.current = true;
    dispatch({ type: "opening", on: true });
    try {
      await port.open();
    } catch {
      mic.release();
      if (alive.current) dispatch({ type: "error", text: uiText("recorder.micDenied") });
      return;
    } finally {
      starting.current = false;
      if (alive.current) dispatch({ type: "opening", on: false });
    }
    if (!alive.current) {
      release();
      return;
    }
    dispatch({ type: "recording" });
  };

  // While recording: the level feeds the meter and the follower, the clock
  // runs, and the recording ends by itself at the limit.
  const recording = state.phase === "recording";
  const began = useRef(0);
  const lastRead = useRef<number | null>(null);
  useEffect(() => {
    if (!recording) return;
    began.current = performance.now();
    lastRead.current = null;
  }, [recording]);
  usePoll(
    recording,
    port.readMs,
    () => port.read((performance.now() - began.current) / 1000),
    (r) => {
      const at = performance.now();
      const dt = lastRead.current === null ? 50 : at - lastRead.current;
      lastRead.current = at;
      follower.current?.feed(r.sample.levelDb, dt);
      dispatch({ type: "meter", sample: r.sample, scriptDone: follower.current?.done });
      dispatch({ type: "elapsed", seconds: r.elapsedS });
      if (!r.recording || r.elapsedS >= MAX_RECORDING_S) void stop();
      return true;
    },
  );

  const again = () => {
    generation.current += 1;
    pending.discard();
    keepFile(null);
    dispatch({ type: "again" });
  };

  const save = async () => {
    const s = now();
    if (s.phase !== "recorded" || s.elapsed < MIN_RECORDING_S || !s.file) return;
    dispatch({ type: "saving" });
    try {
      const voice = await account.cloneVoice(
        {
          blob: s.file,
          name: s.name.trim() || defaultVoiceName(),
          language: s.language,
          durationS: s.elapsed,
          recordingId: s.prepared?.recordingId,
        },
        (stage) => alive.current && dispatch({ type: "stage", stage }),
      );
      pending.saved();
      if (!alive.current) return;
      dispatch({ type: "saved" });
      p.onSaved?.(voice);
    } catch (e) {
      if (!alive.current) return;
      dispatch({ type: "saveFailed", stepUp: message(e) === STEP_UP_REQUIRED, text: message(e) });
    }
  };

  const reading = useMeter(state.sample, recording && !!state.sample);

  return {
    state,
    reading,
    /** The follower of this recording (none before the first). */
    follower: follower.current,
    supported: port.supported,
    /** Another job holds the microphone. */
    micBusy: mic.busy,
    start: () => void start(),
    stop: () => void stop(),
    again,
    save: () => void save(),
    pickLanguage: (open: boolean) => dispatch({ type: "pick", open }),
    setLanguage: (language: string) => dispatch({ type: "language", language }),
    toggleTips: () => dispatch({ type: "tips" }),
    setName: (name: string) => dispatch({ type: "name", name }),
    /** The second factor was confirmed: the save goes again. */
    verified: () => {
      dispatch({ type: "verified" });
      void save();
    },
  };
}

export type Recorder = ReturnType<typeof useRecorder>;
