// Level samples for the meters: from the native recorder's status while the
// microphone is measured, and from seeded generators that stand in for the
// microphone outside the application (previews and design work).
import type { CalibStatus, CalibTake } from "../../../platform/types";
import type { MeterSample } from "../../../ui/meter/meterModel";

/** The recorder's judgement: the background is too noisy for the voice. */
export function readingNoisePoor(reading: unknown): boolean {
  if (typeof reading !== "object" || reading === null) return false;
  const r = reading as Record<string, unknown>;
  return r.level === "poor" && r.reason === "noise";
}

/** A meter sample of the native recorder's status. */
export function statusSample(s: Pick<CalibStatus, "levelDb" | "peakDb" | "clip" | "voice" | "reading">): MeterSample {
  return {
    levelDb: typeof s.levelDb === "number" ? s.levelDb : -90,
    peakDb: typeof s.peakDb === "number" ? s.peakDb : undefined,
    clip: s.clip === true,
    voice: s.voice === true,
    noisePoor: readingNoisePoor(s.reading),
  };
}

/** Park and Miller's generator: the same numbers on every run. */
export class Lehmer {
  constructor(private seed: number) {}
  next(): number {
    this.seed = (this.seed * 16807) % 2147483647;
    return this.seed / 2147483647;
  }
}

export type MeterScenario = "ok" | "low" | "hot" | "noise" | "wait" | "dead";
export const METER_SCENARIOS: readonly MeterScenario[] = ["ok", "low", "hot", "noise", "wait", "dead"];

interface ScenarioShape {
  voiced: [number, number] | null;
  silent: number;
  spread: number;
  talk: number;
  pause: number;
}

const SHAPES: Readonly<Record<MeterScenario, ScenarioShape>> = {
  ok: { voiced: [-36, -20], silent: -58, spread: 2, talk: 1700, pause: 900 },
  low: { voiced: [-50, -43], silent: -61, spread: 2, talk: 1700, pause: 900 },
  hot: { voiced: [-14, -4], silent: -55, spread: 2, talk: 1700, pause: 700 },
  noise: { voiced: [-32, -22], silent: -40, spread: 3, talk: 1600, pause: 900 },
  wait: { voiced: null, silent: -58, spread: 2, talk: 0, pause: 1 },
  dead: { voiced: null, silent: -96, spread: 0, talk: 0, pause: 1 },
};

/** The speech-like curve between 0 and 1 at t ms into a talk stretch. */
const curve = (t: number) => Math.abs(0.5 + 0.5 * Math.sin(t / 55) * Math.sin(t / 170 + 1));

/** A microphone that says what the scenario says, in steps of `stepMs`. */
export class MeterPreview {
  private readonly rng = new Lehmer(7);
  private readonly shape: ScenarioShape | null;
  private elapsed = 0;

  /** Without a scenario: a plain voice that talks and pauses. */
  constructor(
    private readonly scenario: MeterScenario | null,
    private readonly stepMs = 50,
  ) {
    this.shape = scenario ? SHAPES[scenario] : null;
  }

  next(): MeterSample {
    const t0 = this.elapsed;
    this.elapsed += this.stepMs;
    const noise = (spread: number) => (this.rng.next() * 2 - 1) * spread;
    if (!this.shape) {
      const at = t0 % 2600;
      const talking = at < 1700;
      const levelDb = talking ? -34 + 14 * curve(at) + noise(1.5) : -58 + noise(2);
      return { levelDb, peakDb: levelDb + (talking ? 8 : 6), clip: false, voice: levelDb >= -50 };
    }
    const { voiced, silent, spread, talk, pause } = this.shape;
    const at = t0 % (talk + pause);
    if (voiced && at < talk) {
      const [lo, hi] = voiced;
      const levelDb = lo + (0.35 + 0.65 * curve(at)) * (hi - lo) + noise(1.5);
      const clip = this.scenario === "hot" && levelDb > -7 && this.rng.next() < 0.5;
      return {
        levelDb,
        peakDb: clip ? 0 : levelDb + 8,
        clip,
        voice: levelDb >= -50,
        noisePoor: this.scenario === "noise" && t0 >= 1500,
      };
    }
    const levelDb = silent + noise(spread);
    return {
      levelDb,
      peakDb: levelDb + 6,
      clip: false,
      voice: levelDb >= -50,
      noisePoor: this.scenario === "noise" && t0 >= 1500,
    };
  }
}

export function meterScenario(search: string): MeterScenario | null {
  const m = new URLSearchParams(search).get("meter");
  return METER_SCENARIOS.includes(m as MeterScenario) ? (m as MeterScenario) : null;
}

/** The take shown outside the application, chosen by the query's "mictest". */
export function previewMicTake(kind: string | null): CalibTake {
  const [verdict, voiceDb, noiseDb, speechS]: [CalibTake["verdict"], number, number, number] =
    kind === "weak"
      ? ["noise", -23.6, -43.8, 3.6]
      : kind === "low"
        ? ["low", -46, -62, 3.4]
        : ["good", -19.5, -61.2, 3.9];
  const blocksDb = Array.from({ length: 50 }, (_, i) => {
    if (i < 5 || i >= 45) return noiseDb + Math.sin(i) * 1.5;
    return voiceDb - 6 + 10 * curve((i - 5) * 100);
  });
  return { idx: 0, durationS: 5, speechS, voiceDb, noiseDb, verdict, blocksDb };
}
