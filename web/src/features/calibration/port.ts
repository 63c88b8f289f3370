// What the reading calibration asks of the native recorder: one session from
// start to stop or cancel, a take per sentence, and, while a translation
// already runs, what it hears. Outside the application a preview stands in,
// with fixed takes and a level that moves by a formula.
import type { CalibTake } from "../../platform/types";
import { NativeBridge } from "../../platform/bridge";
import { NativeEvents } from "../../platform/events";
import type { MeterSample } from "../../ui/meter/meterModel";
import { statusSample } from "../audio";
import { previewStatus, previewTake, previewWav } from "./rules";
import type { CalibResult } from "./state";

/** One reading of the recorder while a take is recorded. */
export type TakeStatus = { voice: boolean; elapsedS: number; recording: boolean; sample: MeterSample };

export interface CalibrationPort {
  start(): Promise<{ engineRunning: boolean; device: string }>;
  begin(index: number): Promise<unknown>;
  status(): Promise<TakeStatus>;
  end(index: number, forced: boolean): Promise<CalibTake>;
  /** Lets a take go (failures ignored). */
  drop(index: number): void;
  play(index: number): Promise<unknown>;
  /** Ends the session: its result and the WAV of its good takes (`goodS`: the good speech the page counted). */
  stop(goodS: number): Promise<{ result: CalibResult; bytes: Uint8Array }>;
  /** Ends the session, whatever it holds (failures ignored). */
  cancel(): void;
  /** Cancels the session if one is open: the view goes away. */
  leave(): void;
  /** Follows what the running translation hears of the user until the returned function is called. */
  onHeard(heard: (text: string) => void): () => void;
}

export function shellCalibrationPort(): CalibrationPort {
  let open = false;
  const cancel = () => {
    open = false;
    NativeBridge.calibCancel().catch(() => {});
  };
  return {
    start: async () => {
      const r = await NativeBridge.calibStart(false);
      open = true;
      return { engineRunning: r?.engineRunning === true, device: r?.device ?? "" };
    },
    begin: (index) => NativeBridge.calibBegin(index),
    status: async () => {
      const s = await NativeBridge.calibStatus();
      return {
        voice: s.voice === true,
        elapsedS: s.elapsedS,
        recording: s.recording !== false,
        sample: statusSample(s),
      };
    },
    end: (index, forced) => NativeBridge.calibEnd(index, forced),
    drop: (index) => void NativeBridge.calibDrop(index).catch(() => {}),
    play: (index) => NativeBridge.calibPlay(index),
    stop: async () => {
      const stop = await NativeBridge.calibStop();
      open = false;
      const result = { device: stop.device, durationS: stop.durationS, speechS: stop.speechS };
      return { result, bytes: await NativeBridge.calibWav() };
    },
    cancel,
    leave: () => {
      if (open) cancel();
    },
    onHeard: (heard) => {
      let off: (() => void) | null = null;
      let gone = false;
      void NativeEvents.onEvent((e) => {
        if (e.direction !== "out") return;
        const ev = e.event;
        if (ev.type === "partial" && ev.text) heard(ev.text);
        else if (ev.type === "sentence" && ev.src) heard(ev.src);
      }).then((u) => (gone ? u() : (off = u)));
      return () => {
        gone = true;
        off?.();
      };
    },
  };
}

export const PREVIEW_DEVICE = "MacBook Pro Microphone";

/** The preview: takes judged by the query's `take`, voice 300 to 2,700 ms into each take, play lasting 1.5 s. */
export function previewCalibrationPort(takeKind: string | null): CalibrationPort {
  let takeStarted = 0;
  return {
    start: async () => ({ engineRunning: false, device: PREVIEW_DEVICE }),
    begin: async () => {
      takeStarted = performance.now();
    },
    status: async () => {
      const p = previewStatus(performance.now() - takeStarted);
      return {
        voice: p.voice,
        elapsedS: p.elapsedS,
        recording: true,
        sample: { levelDb: p.levelDb, peakDb: p.peakDb, voice: p.voice },
      };
    },
    end: async (index) => previewTake(index, takeKind),
    drop: () => {},
    play: () => new Promise<void>((ok) => setTimeout(ok, 1500)),
    stop: async (goodS) => ({
      result: { device: PREVIEW_DEVICE, durationS: Math.max(1, goodS * 1.4), speechS: goodS },
      bytes: previewWav(goodS),
    }),
    cancel: () => {},
    leave: () => {},
    onHeard: () => () => {},
  };
}
