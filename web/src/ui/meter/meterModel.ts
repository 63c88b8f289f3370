// Turns a stream of microphone level samples into a steady verdict (good, low,
// too loud, noise, no sound, waiting), a falling level bar with a held peak,
// and six seconds of history. Thresholds, hold times and hysteresis keep the
// verdict from flickering while the user speaks.

export const meterConstants = Object.freeze({
  floorDb: -60,
  silDb: -50,
  lowDb: -42,
  hotDb: -10,
  deadDb: -80,
  deadExitDb: -70,
  deadMs: 3000,
  decayDbPerS: 24,
  peakHoldMs: 1500,
  clipHoldMs: 1500,
  clipCount: 3,
  clipWindowMs: 1000,
  hotOffMs: 2000,
  lowWindowMs: 3000,
  lowExitDb: -40,
  lowMinVoicedMs: 300,
  voiceMs: 2000,
  histBins: 60,
  binMs: 100,
  hold: Object.freeze({ dead: 0, hot: 0, lowFromOk: 1500, low: 800, noise: 1000, ok: 600, wait: 2000 }),
  minDb: -90,
});

const C = meterConstants;

export type MeterState = "wait" | "ok" | "low" | "hot" | "noise" | "dead";
export type LevelBand = "sil" | "low" | "ok" | "hot";

export interface MeterSample {
  levelDb: number;
  peakDb?: number;
  clip?: boolean;
  voice?: boolean;
  noisePoor?: boolean;
}

export interface MeterReading {
  state: MeterState;
  fill: number;
  fillDb: number;
  peak: number;
  peakClip: boolean;
  /** Oldest first; a clipped bin holds the value 1. */
  history: number[];
}

export function toDb(amplitude: number): number {
  if (!(amplitude > 0)) return C.minDb;
  return Math.max(C.minDb, 20 * Math.log10(amplitude));
}

export function fillRatio(db: number): number {
  return Math.min(1, Math.max(0, (db - C.floorDb) / -C.floorDb));
}

export function levelBand(db: number): LevelBand {
  if (db < C.silDb) return "sil";
  if (db < C.lowDb) return "low";
  if (db < C.hotDb) return "ok";
  return "hot";
}

export function toSample(rms: number, peak?: number): MeterSample {
  const levelDb = toDb(rms);
  return {
    levelDb,
    peakDb: peak === undefined ? levelDb : toDb(peak),
    clip: peak !== undefined && peak >= 0.98,
    voice: levelDb >= C.silDb,
  };
}

const NEVER = Number.NEGATIVE_INFINITY;

export class MeterModel {
  private state: MeterState = "wait";
  private candidate: MeterState = "wait";
  private candidateMs = 0;
  private lastT: number | null = null;
  private smoothed: number = C.minDb;
  private peaks: [number, number][] = [];
  private clips: number[] = [];
  private lastClip = NEVER;
  private voiced: [number, number, number][] = [];
  private lastVoice = NEVER;
  private deadMs = 0;
  private low = false;
  private history: number[] = new Array<number>(C.histBins).fill(C.minDb);
  private binMax: number = C.minDb;
  private binMs = 0;

  reset(): void {
    Object.assign(this, new MeterModel());
  }

  push(sample: MeterSample, t: number): MeterReading {
    const level = Number.isFinite(sample.levelDb) ? Math.max(C.minDb, sample.levelDb) : C.minDb;
    const peak = sample.peakDb !== undefined && Number.isFinite(sample.peakDb) ? Math.max(level, sample.peakDb) : level;
    const dt = this.lastT === null ? 0 : Math.min(500, Math.max(0, t - this.lastT));
    this.lastT = t;

    this.smoothed = level >= this.smoothed ? level : Math.max(level, this.smoothed - (C.decayDbPerS * dt) / 1000);

    this.peaks.push([t, peak]);
    this.peaks = this.peaks.filter(([pt]) => pt >= t - C.peakHoldMs);

    const clipped = sample.clip === true;
    if (clipped) {
      this.lastClip = t;
      this.clips.push(t);
    }
    this.clips = this.clips.filter((ct) => ct >= t - C.clipWindowMs);

    const binValue = clipped ? 1 : level;
    this.binMax = Math.max(this.binMax, binValue);
    this.binMs += dt;
    while (this.binMs >= C.binMs) {
      this.history.push(this.binMax);
      this.history.shift();
      this.binMs -= C.binMs;
      this.binMax = binValue;
    }

    if (sample.voice === true) {
      this.lastVoice = t;
      this.voiced.push([t, level, Math.max(dt, 1)]);
    }
    this.voiced = this.voiced.filter(([vt]) => vt >= t - C.lowWindowMs);

    const voicedMs = this.voiced.reduce((sum, [, , d]) => sum + d, 0);
    if (voicedMs >= C.lowMinVoicedMs) {
      const levels = this.voiced.map(([, l]) => l).sort((a, b) => a - b);
      const p80 = levels[Math.round((levels.length - 1) * 0.8)]!;
      this.low = this.low ? p80 < C.lowExitDb : p80 < C.lowDb;
    } else if (t - this.lastVoice >= C.voiceMs) {
      this.low = false;
    }

    this.deadMs = level < C.deadDb ? this.deadMs + dt : 0;

    const sinceVoice = t - this.lastVoice;
    let cand: MeterState;
    if (this.deadMs >= C.deadMs || (this.state === "dead" && level <= C.deadExitDb)) cand = "dead";
    else if (this.clips.length >= C.clipCount || (this.state === "hot" && t - this.lastClip < C.hotOffMs)) cand = "hot";
    else if (this.low && sinceVoice < C.voiceMs) cand = "low";
    else if (sample.noisePoor === true) cand = "noise";
    else if (sinceVoice < C.voiceMs) cand = "ok";
    else cand = "wait";

    // A voice heard ends "Waiting for your voice" and "No sound" at once: the holds keep one
    // judgement of a voice from flickering into another, but these two say there is none,
    // and a view sampling slowly (the set-up's probe, a sample every 0.75 s) showed them for
    // seconds beside a full bar.
    const heard = (cand === "ok" || cand === "low") && (this.state === "wait" || this.state === "dead");
    const hold = heard ? 0 : cand === "low" ? (this.state === "ok" ? C.hold.lowFromOk : C.hold.low) : C.hold[cand];
    if (cand === this.state) {
      this.candidate = cand;
      this.candidateMs = 0;
    } else if (cand === this.candidate) {
      this.candidateMs += dt;
      if (this.candidateMs >= hold) this.switchTo(cand);
    } else {
      this.candidate = cand;
      this.candidateMs = dt;
      if (hold === 0) this.switchTo(cand);
    }
    return this.reading(t);
  }

  private switchTo(s: MeterState): void {
    this.state = s;
    this.candidate = s;
    this.candidateMs = 0;
  }

  reading(t: number): MeterReading {
    const held = this.peaks.filter(([pt]) => pt >= t - C.peakHoldMs);
    const top = held.length ? Math.max(...held.map(([, p]) => p)) : C.minDb;
    return {
      state: this.state,
      fill: fillRatio(this.smoothed),
      fillDb: this.smoothed,
      peak: fillRatio(top),
      peakClip: t - this.lastClip < C.clipHoldMs,
      history: [...this.history],
    };
  }

  get last(): MeterReading {
    return this.reading(this.lastT ?? 0);
  }
}
