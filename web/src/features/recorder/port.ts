// What the voice recorder asks of the native recorder (the web view offers no
// media recorder): open the microphone, read its level and the seconds
// recorded, stop into a WAV the page keeps, and let the session go. Outside
// the application the query's "meter" scenario stands in for the microphone,
// and stopping leaves no take.
import { NativeBridge } from "../../platform/bridge";
import type { MeterSample } from "../../ui/meter/meterModel";
import { MeterPreview, statusSample, type MeterScenario } from "../audio";

export type RecorderReading = { sample: MeterSample; elapsedS: number; recording: boolean };

export interface RecorderPort {
  /** A recording can be made here. */
  supported: boolean;
  /** How often a recording is read, in ms. */
  readMs: number;
  open(): Promise<void>;
  /** The level and seconds so far; `clockS`, the page's count since the recording began, stands in for seconds the recorder does not give. */
  read(clockS: number): Promise<RecorderReading>;
  /** Stops the recording: its WAV and seconds, or null when there is no take. The session is let go either way. */
  stop(): Promise<{ bytes: Uint8Array; seconds: number } | null>;
  /** Lets an open session go (it holds the microphone's audio until then). */
  release(): void;
}

export function shellRecorderPort(): RecorderPort {
  let open = false;
  const release = () => {
    if (open) NativeBridge.calibCancel().catch(() => {});
    open = false;
  };
  return {
    supported: true,
    readMs: 100,
    open: async () => {
      await NativeBridge.calibStart(false);
      open = true;
    },
    read: async (clockS) => {
      const st = await NativeBridge.calibStatus();
      return {
        sample: statusSample(st),
        elapsedS: typeof st.elapsedS === "number" ? st.elapsedS : clockS,
        recording: !!st.recording,
      };
    },
    stop: async () => {
      try {
        const result = await NativeBridge.calibStop();
        const bytes = await NativeBridge.calibWav();
        return { bytes, seconds: typeof result?.durationS === "number" ? result.durationS : 0 };
      } finally {
        // The page keeps the WAV: the native take is let go.
        release();
      }
    },
    release,
  };
}

/** The preview: the scenario's levels every 50 ms, no take; without a scenario, no recording at all. */
export function previewRecorderPort(scenario: MeterScenario | null): RecorderPort {
  let levels: MeterPreview | null = null;
  return {
    supported: scenario !== null,
    readMs: 50,
    open: async () => {
      levels = new MeterPreview(scenario, 50);
    },
    read: async (clockS) => ({ sample: levels!.next(), elapsedS: clockS, recording: true }),
    stop: async () => null,
    release: () => {},
  };
}
