// How good a recorded voice sample is: signal to noise, room echo, clipping,
// loudness and the seconds of speech, graded good, fair or poor with the
// issues to fix. The web application may send its own reading of the same
// measures; either is shown the same way.

export type QualityGrade = "good" | "fair" | "poor";
export type QualityIssue = "noisy" | "echo" | "clipping" | "too_quiet" | "too_short";
export const QUALITY_ISSUES: readonly QualityIssue[] = ["noisy", "echo", "clipping", "too_quiet", "too_short"];

export interface SampleQuality {
  grade: QualityGrade;
  snrDb: number;
  echo: number;
  echoMs: number;
  clippingPct: number;
  speechS: number;
  durationS: number;
  lufs: number | null;
  issues: QualityIssue[];
}

export const qualityThresholds = Object.freeze({
  snrFair: 20,
  snrPoor: 12,
  echoFair: 0.45,
  echoPoor: 0.7,
  clipFair: 0.05,
  clipPoor: 0.5,
  quietLufs: -38,
  minSpeechS: 20,
  silenceDb: -90,
});
const T = qualityThresholds;

const round = (v: number, step: number) => Math.round(v / step) * step;
const fix = (v: number, digits: number) => Number(v.toFixed(digits));
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The grade and issues of a set of measures. */
export function gradeQuality(
  m: Pick<SampleQuality, "snrDb" | "echo" | "clippingPct" | "lufs" | "speechS">,
): Pick<SampleQuality, "grade" | "issues"> {
  const issues: QualityIssue[] = [];
  let poor = false;
  if (m.snrDb < T.snrFair) {
    issues.push("noisy");
    poor ||= m.snrDb < T.snrPoor;
  }
  if (m.echo > T.echoFair) {
    issues.push("echo");
    poor ||= m.echo > T.echoPoor;
  }
  if (m.clippingPct > T.clipFair) {
    issues.push("clipping");
    poor ||= m.clippingPct > T.clipPoor;
  }
  if (m.lufs === null || m.lufs < T.quietLufs) issues.push("too_quiet");
  if (m.speechS < T.minSpeechS) issues.push("too_short");
  return { grade: poor ? "poor" : issues.length ? "fair" : "good", issues };
}

/** The p-th quantile with linear interpolation between ranks of sorted values. */
function quantile(sorted: readonly number[], p: number): number {
  if (sorted.length === 0) return -120;
  const pos = p * (sorted.length - 1);
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo]! + (sorted[hi]! - sorted[lo]!) * (pos - lo);
}

function median(values: readonly number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

/** Second-order sections of the common audio-equaliser design. */
type Biquad = { b0: number; b1: number; b2: number; a1: number; a2: number };
function highShelf(rate: number, f0: number, gainDb: number, q: number): Biquad {
  const A = 10 ** (gainDb / 40);
  const w = (2 * Math.PI * f0) / rate;
  const cos = Math.cos(w);
  const alpha = Math.sin(w) / (2 * q);
  const s = 2 * Math.sqrt(A) * alpha;
  const a0 = A + 1 - (A - 1) * cos + s;
  return {
    b0: (A * (A + 1 + (A - 1) * cos + s)) / a0,
    b1: (-2 * A * (A - 1 + (A + 1) * cos)) / a0,
    b2: (A * (A + 1 + (A - 1) * cos - s)) / a0,
    a1: (2 * (A - 1 - (A + 1) * cos)) / a0,
    a2: (A + 1 - (A - 1) * cos - s) / a0,
  };
}
function highPass(rate: number, f0: number, q: number): Biquad {
  const w = (2 * Math.PI * f0) / rate;
  const cos = Math.cos(w);
  const alpha = Math.sin(w) / (2 * q);
  const a0 = 1 + alpha;
  return {
    b0: (1 + cos) / 2 / a0,
    b1: -(1 + cos) / a0,
    b2: (1 + cos) / 2 / a0,
    a1: (-2 * cos) / a0,
    a2: (1 - alpha) / a0,
  };
}
function filter(x: Float32Array | Float64Array, f: Biquad): Float64Array {
  const y = new Float64Array(x.length);
  let x1 = 0,
    x2 = 0,
    y1 = 0,
    y2 = 0;
  for (let i = 0; i < x.length; i++) {
    const v = x[i]!;
    const out = f.b0 * v + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = v;
    y2 = y1;
    y1 = out;
    y[i] = out;
  }
  return y;
}

/** Integrated loudness (ITU-R BS.1770 gating), or null without a full block or a block that passes. */
export function integratedLoudness(samples: Float32Array, rate: number): number | null {
  const k = filter(filter(samples, highShelf(rate, 1500, 4, Math.SQRT1_2)), highPass(rate, 38, 0.5));
  const block = Math.round(rate * 0.4);
  const hop = Math.round(rate * 0.1);
  if (k.length < block || block <= 0) return null;
  const loud = (ms: number) => -0.691 + 10 * Math.log10(ms + 1e-12);
  const blocks: number[] = [];
  for (let i = 0; i + block <= k.length; i += hop) {
    let sum = 0;
    for (let j = i; j < i + block; j++) sum += k[j]! * k[j]!;
    blocks.push(sum / block);
  }
  const abs = blocks.filter((ms) => loud(ms) > -70);
  if (abs.length === 0) return null;
  const gate = loud(abs.reduce((a, b) => a + b, 0) / abs.length) - 10;
  const rel = abs.filter((ms) => loud(ms) > gate);
  if (rel.length === 0) return null;
  return fix(loud(rel.reduce((a, b) => a + b, 0) / rel.length), 2);
}

/** The quality of mono samples in -1..1. */
export function analyse(samples: Float32Array, rate: number): SampleQuality {
  const n = samples.length;
  const durationS = fix(n / rate, 2);
  if (n / rate < 0.5) {
    return {
      grade: "poor",
      issues: ["too_short"],
      snrDb: 0,
      echo: 0,
      echoMs: 0,
      clippingPct: 0,
      speechS: 0,
      durationS,
      lufs: null,
    };
  }
  const win = Math.max(1, Math.round(rate * 0.02));
  const hop = Math.max(1, Math.round(rate * 0.01));
  const frames: number[] = [];
  for (let i = 0; i + win <= n; i += hop) {
    let sum = 0;
    for (let j = i; j < i + win; j++) sum += samples[j]! * samples[j]!;
    frames.push(20 * Math.log10(Math.sqrt(sum / win + 1e-12) + 1e-9));
  }
  if (frames.length === 0) frames.push(-120);

  const above = frames.filter((d) => d > T.silenceDb);
  const pool = above.length < Math.max(10, frames.length / 10) ? frames : above;
  const sorted = [...pool].sort((a, b) => a - b);
  const noise = quantile(sorted, 0.1);
  const speech = quantile(sorted, 0.95);

  const threshold = noise + Math.max(6, 0.3 * (speech - noise));
  let speechFrames = 0;
  let hang = 0;
  for (const d of frames) {
    if (d > threshold) hang = 11;
    if (hang > 0) {
      speechFrames += 1;
      hang -= 1;
    }
  }

  let clipped = 0;
  for (let i = 0; i < n; i++) if (Math.abs(samples[i]!) >= 0.995) clipped += 1;

  // Room echo: after a phrase falls below a line 12 dB under the speech level
  // and stays there, how long the tail took to die away, scaled to 20 dB.
  const line = speech - 12;
  const decays: number[] = [];
  for (let i = 8; i < frames.length - 20;) {
    let fall = frames[i]! < line && frames[i - 1]! >= line;
    for (let j = i; fall && j < i + 20; j++) if (frames[j]! >= line) fall = false;
    if (!fall) {
      i += 1;
      continue;
    }
    let peakAt = i - 8;
    for (let j = i - 8; j < i; j++) if (frames[j]! > frames[peakAt]!) peakAt = j;
    const peak = frames[peakAt]!;
    const floor = Math.max(peak - 20, noise + 3);
    if (peak - floor >= 10) {
      let count = 0;
      let silent = false;
      for (let j = peakAt; j < frames.length && frames[j]! > floor; j++) {
        count += 1;
        if (frames[j]! <= T.silenceDb) silent = true;
      }
      if (!silent) decays.push((count * 10 * 20) / (peak - floor));
    }
    i += 20;
  }
  const decay = decays.length ? median(decays) : null;

  const measures = {
    snrDb: fix(round(clamp(speech - noise, 0, 80), 0.1), 1),
    echo: decay === null ? 0 : fix(round(clamp((decay - 90) / 210, 0, 1), 0.001), 3),
    echoMs: decay === null ? 0 : fix(round(decay, 0.1), 1),
    clippingPct: fix(round((clipped / n) * 100, 0.001), 3),
    speechS: fix(round(speechFrames * 0.01, 0.1), 1),
    durationS,
    lufs: integratedLoudness(samples, rate),
  };
  return { ...measures, ...gradeQuality(measures) };
}

/** Mono samples of a 16-bit PCM WAV file (channels averaged), or null for anything else. */
export function wavSamples(bytes: Uint8Array): { samples: Float32Array; rate: number } | null {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE") return null;
  let at = 12;
  let channels = 0,
    rate = 0,
    bits = 0,
    format = 0;
  while (at + 8 <= bytes.length) {
    const id = tag(at);
    const size = v.getUint32(at + 4, true);
    const body = at + 8;
    if (id === "fmt " && size >= 16) {
      format = v.getUint16(body, true);
      channels = v.getUint16(body + 2, true);
      rate = v.getUint32(body + 4, true);
      bits = v.getUint16(body + 14, true);
    } else if (id === "data") {
      if (format !== 1 || bits !== 16 || channels < 1 || rate < 1) return null;
      const frames = Math.floor(Math.min(size, bytes.length - body) / (2 * channels));
      const out = new Float32Array(frames);
      for (let i = 0; i < frames; i++) {
        let sum = 0;
        for (let c = 0; c < channels; c++) sum += v.getInt16(body + (i * channels + c) * 2, true);
        out[i] = sum / channels / 32768;
      }
      return { samples: out, rate };
    }
    at = body + size + (size & 1);
  }
  return null;
}

/** The quality of a recorded file, or null when it cannot be read here. */
export async function analyseBlob(blob: Blob): Promise<SampleQuality | null> {
  try {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const wav = wavSamples(bytes);
    if (wav) return analyse(wav.samples, wav.rate);
    const Ctx = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctx) return null;
    const ctx = new Ctx();
    try {
      const audio = await ctx.decodeAudioData(bytes.buffer.slice(0) as ArrayBuffer);
      const mono = new Float32Array(audio.length);
      for (let c = 0; c < audio.numberOfChannels; c++) {
        const ch = audio.getChannelData(c);
        for (let i = 0; i < mono.length; i++) mono[i]! += ch[i]! / audio.numberOfChannels;
      }
      return analyse(mono, audio.sampleRate);
    } finally {
      void ctx.close();
    }
  } catch {
    return null;
  }
}

/** The web application's reading of a sample, or null when it gave none. */
export function readServerQuality(record: unknown): SampleQuality | null {
  if (typeof record !== "object" || record === null || Array.isArray(record)) return null;
  const r = record as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const grade: QualityGrade = r.grade === "good" || r.grade === "poor" ? r.grade : "fair";
  const issues = Array.isArray(r.issues)
    ? r.issues.filter((i): i is QualityIssue => QUALITY_ISSUES.includes(i as QualityIssue))
    : [];
  return {
    grade,
    snrDb: num(r.snr_db),
    echo: num(r.echo),
    echoMs: num(r.echo_ms),
    clippingPct: num(r.clipping_pct),
    speechS: num(r.speech_s),
    durationS: num(r.duration_s),
    lufs: typeof r.lufs === "number" && Number.isFinite(r.lufs) ? r.lufs : null,
    issues,
  };
}
