// The reading calibration at work: starts the native recording, walks the
// sentences (a take each, ended by the reader's pause or the length limit),
// finishes into one recording the back end prepares, and saves it as the
// user's voice. The state and its steps are ./state's; this hook drives the
// recorder and the back end, and applies their answers.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { uiText } from "../../platform/i18n/locale";
import { inShell, wavFile } from "../../platform/bridge";
import { usePoll } from "../../platform/poll";
import type { PreparedVoice, Voice, VoiceChoice, VoiceSample } from "../../platform/backend/records";
import { useMeter } from "../../ui/meter/useMeter";
import { useReducerNow } from "../../ui/reducerNow";
import { STEP_UP_REQUIRED } from "../account";
import { defaultVoiceName, readServerQuality, usePendingRecording } from "../recorder";
import { previewCalibrationPort, shellCalibrationPort, type CalibrationPort } from "./port";
import { calibKey, calibLimits, goodSpeech, nextMove, TakeWatch } from "./rules";
import { extraSentences } from "./script";
import { calibReducer, initialCalibState, tooShort } from "./state";

export interface CalibrationAccount {
  prepareVoice: (s: VoiceSample) => Promise<PreparedVoice | null>;
  discardRecording: (id: string) => Promise<void>;
  cloneVoice: (s: VoiceSample, onStage?: (s: "upload" | "clone") => void) => Promise<Voice>;
  enrollSpeaker: (s: VoiceSample & { device: string }) => Promise<"ok" | "too_little_voice" | "unavailable">;
  setVoiceChoice: (c: VoiceChoice) => void;
  verifyMfa: (code: string) => Promise<void>;
  busy: boolean;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const search = () => (typeof location === "undefined" ? "" : location.search);
const typingIn = (t: EventTarget | null) => {
  const el = t as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
};

export function defaultCalibrationPort(): CalibrationPort {
  return inShell ? shellCalibrationPort() : previewCalibrationPort(new URLSearchParams(search()).get("take"));
}

export function useCalibration(p: {
  account: CalibrationAccount;
  lang: string;
  onCancel?: () => void;
  port?: CalibrationPort;
}) {
  const { account } = p;
  const [port] = useState(() => p.port ?? defaultCalibrationPort());
  const { state, dispatch, now } = useReducerNow(calibReducer, () => initialCalibState(p.lang));
  const pending = usePendingRecording(account);
  const alive = useRef(true);
  const ending = useRef(false);
  const watch = useRef(new TakeWatch());
  const urlRef = useRef<string | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      port.leave();
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
    };
  }, [port]);

  const fail = () => {
    if (alive.current) dispatch({ type: "error", text: uiText("calib.error") });
  };

  const begin = (index: number) => {
    watch.current = new TakeWatch();
    dispatch({ type: "begin", index });
    port.begin(index).catch(fail);
  };

  const end = async (forced: boolean): Promise<void> => {
    const { sub, index } = now();
    if (sub !== "listening" || ending.current) return;
    ending.current = true;
    try {
      const take = await port.end(index, forced);
      if (!alive.current) return;
      dispatch({ type: "judged", index, take });
      if (goodSpeech(now().takes) >= calibLimits.enoughGoodS) void finish();
    } catch {
      fail();
    } finally {
      ending.current = false;
    }
  };

  const start = async () => {
    if (now().starting) return;
    dispatch({ type: "starting" });
    pending.discard();
    try {
      const r = await port.start();
      if (!alive.current) {
        // Left while the microphone opened: nobody else would close it.
        port.leave();
        return;
      }
      dispatch({ type: "started", ...r });
      begin(0);
    } catch {
      fail();
    } finally {
      if (alive.current) dispatch({ type: "startEnded" });
    }
  };

  const go = (index: number) => {
    const s = now();
    if (index < 0 || index >= s.script.length || s.starting) return;
    if (s.sub === "listening") port.drop(s.index);
    if (s.takes[index]) dispatch({ type: "show", index });
    else begin(index);
  };

  const finish = async () => {
    if (now().stage !== "recording") return;
    if (now().sub === "listening") await end(true);
    // Finishing twice (the take that just ended brought enough speech): the first one goes on.
    if (now().stage !== "recording") return;
    dispatch({ type: "analyzing" });
    try {
      const { result, bytes } = await port.stop(goodSpeech(now().takes));
      const file = wavFile(bytes, "voice.wav");
      const prepared =
        result.durationS >= calibLimits.minGoodS
          ? await account
              .prepareVoice({ blob: file, language: now().language, durationS: result.durationS })
              .catch(() => null)
          : null;
      if (!alive.current) {
        pending.drop(prepared?.recordingId);
        return;
      }
      pending.keep(prepared?.recordingId ?? null);
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
      const url = (urlRef.current = URL.createObjectURL(file));
      dispatch({ type: "reviewed", result, file, url, prepared, quality: readServerQuality(prepared?.quality) });
    } catch {
      port.cancel();
      if (alive.current) dispatch({ type: "lost", text: uiText("calib.error") });
    }
  };

  const next = () => {
    const s = now();
    const move = nextMove({
      listening: s.sub === "listening",
      index: s.index,
      length: s.script.length,
      good: goodSpeech(s.takes),
    });
    if (move.kind === "end") void end(true);
    else if (move.kind === "go") go(move.idx);
    else if (move.kind === "finish") void finish();
    else {
      const more = extraSentences(s.language, calibLimits.extraCount, s.script);
      if (more.length === 0) {
        void finish();
        return;
      }
      dispatch({ type: "extend", items: more });
      begin(s.script.length);
    }
  };

  const redo = () => {
    const { index } = now();
    port.drop(index);
    dispatch({ type: "forget", index });
    begin(index);
  };

  const play = async () => {
    if (now().playing) return;
    dispatch({ type: "playing", on: true });
    try {
      await port.play(now().index);
    } catch {
      fail();
    }
    if (alive.current) dispatch({ type: "playing", on: false });
  };

  const cancel = () => {
    port.cancel();
    pending.discard();
    dispatch({ type: "cancel" });
    p.onCancel?.();
  };

  const save = async () => {
    const s = now();
    if ((s.stage !== "review" && s.stage !== "saving") || !s.file || tooShort(s.result)) return;
    const { file, result, device } = s;
    dispatch({ type: "saving" });
    try {
      await account.cloneVoice({
        blob: file,
        name: s.name.trim() || defaultVoiceName(),
        language: s.language,
        durationS: result!.durationS,
        recordingId: s.prepared?.recordingId,
      });
      pending.saved();
      account.setVoiceChoice("own");
      if (!alive.current) return;
      dispatch({ type: "saved" });
      if (s.recognize && device) {
        const answer = await account
          .enrollSpeaker({ blob: file, device, durationS: result!.durationS, source: "desktop_calibration" })
          .catch(() => "unavailable" as const);
        if (alive.current) dispatch({ type: "enrolled", ok: answer === "ok" });
      }
    } catch (e) {
      if (!alive.current) return;
      dispatch({ type: "saveFailed", stepUp: message(e) === STEP_UP_REQUIRED, text: message(e) });
    }
  };

  // The take's watch: the recorder's status every 100 ms while a sentence is read.
  const listening = state.stage === "recording" && state.sub === "listening";
  usePoll(
    listening,
    calibLimits.pollMs,
    port.status,
    (s) => {
      dispatch({ type: "meter", sample: s.sample, voice: s.voice });
      if (!s.recording) {
        port.cancel();
        dispatch({ type: "lost", text: uiText("calib.error") });
        return false;
      }
      const verdict = watch.current.tick(s.voice, s.elapsedS);
      if (verdict) void end(verdict === "forced");
      return true;
    },
    state.index,
  );

  // What the translation heard of the sentence, when it was already running.
  const hearing = state.stage === "recording" && state.engineRunning;
  useEffect(() => {
    if (!hearing) return;
    return port.onHeard((text) => dispatch({ type: "heard", text }));
  }, [hearing, port, dispatch]);

  useReadingKeys(state.stage === "recording", (e) => {
    const k = calibKey(e, typingIn(e.target), now().sub === "judged");
    if (!k) return false;
    if (k === "next") next();
    else if (k === "back") go(now().index - 1);
    else if (k === "redo") redo();
    else void play();
    return true;
  });

  const reading = useMeter(state.sample, listening && !!state.sample);

  return {
    state,
    reading,
    start: () => void start(),
    next,
    go,
    redo,
    play: () => void play(),
    finish: () => void finish(),
    cancel,
    save: () => void save(),
    pickLanguage: (open: boolean) => dispatch({ type: "pick", open }),
    setLanguage: (language: string) => dispatch({ type: "language", language }),
    setName: (name: string) => dispatch({ type: "name", name }),
    setRecognize: (on: boolean) => dispatch({ type: "recognize", on }),
    /** The second factor was confirmed: the save goes again. */
    verified: () => {
      dispatch({ type: "verified" });
      void save();
    },
  };
}

export type Calibration = ReturnType<typeof useCalibration>;

/**
 * The reading's keys while `on`; `handle` (this render's) answers whether it
 * took the key. Listening from the commit on (a layout effect): a key pressed
 * as soon as the sentence shows, before a passive effect would have run, is
 * not lost.
 */
function useReadingKeys(on: boolean, handle: (e: KeyboardEvent) => boolean) {
  const latest = useRef(handle);
  latest.current = handle;
  useLayoutEffect(() => {
    if (!on) return;
    const onKey = (e: KeyboardEvent) => {
      if (latest.current(e)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [on]);
}
