// The set-up's first translation at work: starts the native first test, moves
// it on the engine's pictures and the user's sentence, watches the translated
// voice play to its end and the virtual microphone carry it, and stops the
// native test whenever the test leaves a running state or the step goes.
import { useEffect, useMemo, useRef } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { usePoll } from "../../../platform/poll";
import { useMeter } from "../../../ui/meter/useMeter";
import { useReducerNow } from "../../../ui/reducerNow";
import { type UseEngineState, barEngineState, prepSteps } from "../../../features/engine";
import { isNoisePoor } from "../../../features/audio";
import {
  firstTestLimits,
  firstTestReducer,
  initialFirstTest,
  PlayWatch,
  RUNNING,
  testOnEngine,
  testSentence,
} from "./firstTranslation";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const search = () => (typeof location === "undefined" ? "" : location.search);
/** What the preview shows as said and heard. */
const EXAMPLE = { said: "Hi, how are you? We can get started.", heard: "Oi, tudo bem? Podemos começar." };

const stopNative = () => {
  if (inShell) NativeBridge.firstTestStop().catch(() => {});
};

export function useFirstTranslation(engine: UseEngineState) {
  const { state: t, dispatch } = useReducerNow(firstTestReducer, () =>
    initialFirstTest(inShell ? null : new URLSearchParams(search())),
  );
  const since = useRef(0);
  const st = engine.state;
  const lane = engine.sessions.out?.state ?? engine.sessions.in?.state ?? null;
  const bar = barEngineState({
    running: st.status === "running",
    passthrough: st.passthrough,
    connected: lane === "ready",
    readiness: engine.readiness,
    voice: engine.voice,
  });

  // Leaving a running state, or the step, stops the native test.
  const prev = useRef(t.state);
  useEffect(() => {
    if (RUNNING.includes(prev.current) && !RUNNING.includes(t.state)) stopNative();
    prev.current = t.state;
  }, [t.state]);
  useEffect(() => () => stopNative(), []);

  // An error the engine reported before this start is an earlier run's: it
  // counts only once the engine has reported something else since.
  const staleError = useRef(false);
  if (st.status !== "error") staleError.current = false;

  const start = () => {
    staleError.current = st.status === "error";
    since.current = Date.now();
    dispatch({ type: "start" });
    if (!inShell) return;
    NativeBridge.firstTestStart().catch((e) => dispatch({ type: "startFailed", errorCode: message(e) }));
  };

  // The engine moves the test on while it waits for it or for the user.
  useEffect(() => {
    if (!inShell) return;
    const move = testOnEngine(t.state, { status: st.status, bar, staleError: staleError.current });
    if (!move) return;
    if (move.to === "speak") NativeBridge.firstTestListening().catch(() => {});
    dispatch({ type: "engine", move, errorCode: st.errorCode || "" });
  }, [t.state, st.status, st.errorCode, bar, dispatch]);

  // Twenty seconds of preparing is a failure.
  useEffect(() => {
    if (t.state !== "prep" || !inShell) return;
    const timer = setTimeout(() => dispatch({ type: "prepTimedOut" }), firstTestLimits.prepMs);
    return () => clearTimeout(timer);
  }, [t.state, dispatch]);

  // The first translated sentence said after the start plays.
  useEffect(() => {
    if (t.state !== "speak") return;
    const s = testSentence(engine.sentences, since.current);
    if (s) dispatch({ type: "sentence", sentence: s });
  }, [t.state, engine.sentences, dispatch]);

  // While playing: the voice's end in the headphones, and the virtual microphone.
  const playing = t.state === "play" && inShell;
  const watch = useRef<PlayWatch | null>(null);
  useEffect(() => {
    if (!playing) return;
    watch.current = new PlayWatch(Date.now());
    let on = true;
    const probe = async () => {
      while (on) {
        try {
          const carried = await NativeBridge.firstTestVmic();
          dispatch({ type: "vmic", carried });
          if (carried) return;
        } catch {
          return;
        }
      }
    };
    void probe();
    return () => void (on = false);
  }, [playing, dispatch]);
  usePoll(playing, firstTestLimits.statusPollMs, NativeBridge.firstTestStatus, (s) => {
    if (!watch.current?.step(s, Date.now())) return true;
    dispatch({ type: "heard" });
    return false;
  });

  const steps = prepSteps(engine.readiness, lane === "ready", engine.voice);
  // A new sample with every engine picture while the user speaks.
  const micSample = useMemo(
    () =>
      t.state === "speak"
        ? {
            levelDb: st.micDb,
            peakDb: st.micPeakDb,
            clip: st.micClip,
            voice: st.micVoice,
            noisePoor: isNoisePoor(st.micQuality),
          }
        : null,
    [t.state, st],
  );
  const reading = useMeter(micSample, !!micSample);

  return {
    ...t,
    steps,
    /** The first readiness step still waited for. */
    waitingFor: (["stt", "mt", "voice"] as const).find((k) => steps[k] !== "ready"),
    reading,
    partial: engine.partials.out?.text ?? "",
    said: t.sentence?.src ?? (inShell ? "" : EXAMPLE.said),
    heard: t.sentence?.dst ?? (inShell ? "" : EXAMPLE.heard),
    start,
    miss: () => dispatch({ type: "miss" }),
    replay: () => void (inShell && NativeBridge.firstTestReplay().catch(() => {})),
    /** Stops the native test (Back: the step is left after this). */
    stop: stopNative,
  };
}

export type FirstTranslation = ReturnType<typeof useFirstTranslation>;
