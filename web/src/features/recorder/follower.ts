// Lights the reading script as the user reads it, from the microphone level
// alone: voiced time moves an estimate forward at a reading rate, pauses land
// it on the nearest punctuation that fits, and each landing teaches the rate.

export const followerConstants = Object.freeze({
  silDb: -50,
  floorGapDb: 9,
  floorBucketMs: 1250,
  hangMs: 180,
  pauseMs: 320,
  minTurnMs: 450,
  reach: 1.5,
  rateStart: 0.9,
  holdMs: 1400,
  recover: 0.5,
  aheadCost: 2,
  maxSkip: 1,
  rateMin: 0.7,
  rateMax: 1.4,
  rateLearn: 0.35,
  endQuietMs: 1200,
  endS: 4,
  glide: 3,
});
const C = followerConstants;

/** Letters and digits read per second at a normal pace. */
export function normalRate(lang: string): number {
  const base = lang.split("-", 1)[0]!.toLowerCase();
  return base === "zh" ? 5.5 : base === "ja" ? 7.5 : base === "ko" ? 6.5 : 14;
}

const LETTER = /[\p{L}\p{N}]/u;
const PAUSE_END = /[,.;:!?،؛؟、。，；：！？…।][\s"'»”’)\]）」』]*$/u;

const countLetters = (s: string) => {
  let n = 0;
  for (const ch of s) if (LETTER.test(ch)) n += 1;
  return n;
};

/** The script's units: characters for Chinese and Japanese (punctuation joins the one before), else words with their spaces. */
export function readingUnits(text: string, lang: string): string[] {
  const base = lang.split("-", 1)[0]!.toLowerCase();
  if (base === "zh" || base === "ja") {
    const units: string[] = [];
    for (const ch of text) {
      if (units.length > 0 && !LETTER.test(ch)) units[units.length - 1] += ch;
      else units.push(ch);
    }
    return units;
  }
  return text.trimStart().match(/\S+\s*/gu) ?? [];
}

export class ReadingFollower {
  readonly units: string[];
  readonly starts: number[];
  readonly bounds: number[];
  readonly total: number;
  private readonly normal: number;
  private rate: number;
  private est: number;
  private shown: number;
  private lastBound: number;
  private landed = true;
  private floorNow = Infinity;
  private floorPrev = Infinity;
  private floorMs = 0;
  private hang = 0;
  private quiet = 0;
  private voicedMs = 0;
  private passed = 0;
  private held = 0;

  constructor(text: string, lang: string, startFraction = 0) {
    this.units = readingUnits(text, lang);
    this.starts = [];
    this.bounds = [];
    let at = 0;
    for (const u of this.units) {
      this.starts.push(at);
      at += countLetters(u);
      if (PAUSE_END.test(u)) this.bounds.push(at);
    }
    this.total = at;
    this.normal = normalRate(lang);
    this.rate = this.normal * C.rateStart;
    const f = Math.min(1, Math.max(0, startFraction));
    this.est = this.shown = this.lastBound = Math.round(this.total * f);
  }

  get done(): boolean {
    return this.shown >= this.total;
  }

  /** How many units are lit. */
  get lit(): number {
    if (this.shown <= 0) return 0;
    if (this.done) return this.units.length;
    let n = 0;
    while (n < this.starts.length && this.starts[n]! < this.shown) n += 1;
    return n;
  }

  /** Where the reading is thought to be, in letters and digits. */
  get position(): number {
    return this.shown;
  }

  feed(levelDb: number, dtMs: number): void {
    const step = Math.min(Math.max(0, dtMs), 250);
    this.floorMs += step;
    if (this.floorMs >= C.floorBucketMs) {
      this.floorPrev = this.floorNow;
      this.floorNow = Infinity;
      this.floorMs = 0;
    }
    this.floorNow = Math.min(this.floorNow, levelDb);
    const floor = Math.min(this.floorNow, this.floorPrev);
    if (levelDb >= Math.max(C.silDb, floor + C.floorGapDb)) {
      this.hang = C.hangMs;
      this.quiet = 0;
      this.landed = false;
    } else {
      this.hang -= step;
      this.quiet += step;
    }

    if (this.hang > 0) {
      const from = Math.max(this.lastBound, this.passed);
      const next = this.bounds.find((b) => b > from) ?? this.total;
      this.est = Math.min(next, this.est + (this.rate * step) / 1000);
      this.voicedMs += step;
      if (this.est >= next && next < this.total) {
        this.held += step;
        if (this.held >= C.holdMs) {
          this.passed = next;
          this.est = Math.min(this.total, next + (this.rate * this.held * C.recover) / 1000);
          this.held = 0;
        }
      }
    }

    if (!this.landed && this.quiet >= C.pauseMs) this.land();
    if (this.quiet >= C.endQuietMs && this.total - this.est <= this.rate * C.endS) this.est = this.total;
    if (this.est > this.shown) this.shown = Math.min(this.est, this.shown + (this.rate * C.glide * step) / 1000);
  }

  private land(): void {
    this.landed = true;
    if (this.voicedMs < C.minTurnMs) return;
    const spoken = (this.rate * this.voicedMs) / 1000;
    const expected = this.lastBound + spoken;
    const reach = this.lastBound + spoken * C.reach;
    const cost = (b: number) => (b > expected ? (b - expected) * C.aheadCost : expected - b);
    let best: number | null = null;
    let seen = 0;
    for (const b of this.bounds) {
      if (b <= this.lastBound) continue;
      if (b > reach || seen > C.maxSkip) break;
      seen += 1;
      if (best === null || cost(b) < cost(best)) best = b;
    }
    if (best === null) return;
    const observed = (best - this.lastBound) / Math.max(this.voicedMs / 1000, 0.1);
    const clamped = Math.min(this.normal * C.rateMax, Math.max(this.normal * C.rateMin, observed));
    this.rate += (clamped - this.rate) * C.rateLearn;
    this.est = this.lastBound = best;
    this.voicedMs = this.passed = this.held = 0;
  }
}
