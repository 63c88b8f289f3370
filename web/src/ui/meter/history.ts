// Draws a level history (or a recorded take's blocks) as bars on a canvas,
// coloured by band, with the target band shaded behind them.

import { fillRatio, levelBand, meterConstants, type LevelBand } from "./meterModel";

export const BAND_FALLBACK: Readonly<Record<LevelBand, string>> = {
  sil: "#8e8e93",
  low: "#ffb900",
  ok: "#9be01f",
  hot: "#ff6961",
};

const BAND_PROPERTY: Readonly<Record<LevelBand, string>> = {
  sil: "--subtle",
  low: "--warning",
  ok: "--accent-ink",
  hot: "--danger",
};

export function bandColours(el: Element | null): Record<LevelBand, string> {
  const style = el && typeof getComputedStyle === "function" ? getComputedStyle(el) : null;
  const pick = (b: LevelBand) => style?.getPropertyValue(BAND_PROPERTY[b]).trim() || BAND_FALLBACK[b];
  return { sil: pick("sil"), low: pick("low"), ok: pick("ok"), hot: pick("hot") };
}

export interface HistoryBar {
  x: number;
  y: number;
  w: number;
  h: number;
  band: LevelBand;
  alpha: number;
}

/** The bars of a history in a canvas of the given size (pure, for drawing and tests). */
export function historyBars(
  values: readonly number[],
  width: number,
  height: number,
  centred: boolean,
  fading: boolean,
): HistoryBar[] {
  const n = values.length;
  if (n === 0 || width <= 0 || height <= 0) return [];
  const slot = width / n;
  const w = Math.max(1, slot - 1.5);
  return values.map((v, i) => {
    // A clipped bin carries the value 1: drawn just under full scale, in the hot colour.
    const db = v > 0 ? -2 : v;
    const h = Math.max(1.5, fillRatio(db) * height);
    return {
      x: i * slot + 0.5,
      y: centred ? (height - h) / 2 : height - h,
      w,
      h,
      band: v > 0 ? "hot" : levelBand(v),
      alpha: fading ? 0.35 + (i / n) * 0.65 : 1,
    };
  });
}

export function drawHistory(
  canvas: HTMLCanvasElement | null,
  values: readonly number[],
  centred: boolean,
  fading: boolean,
): void {
  if (!canvas) return;
  const ratio = typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
  const width = Math.round(canvas.clientWidth * ratio);
  const height = Math.round(canvas.clientHeight * ratio);
  if (width <= 0 || height <= 0) return;
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.clearRect(0, 0, width, height);
  const C = meterConstants;
  const top = fillRatio(C.hotDb) * height;
  const bottom = fillRatio(C.lowDb) * height;
  ctx.globalAlpha = 1;
  ctx.fillStyle = "rgba(118,185,0,.08)";
  if (centred) {
    // Centred bars reach half their height each way: the band is the two strips they end in.
    const strip = (top - bottom) / 2;
    ctx.fillRect(0, (height - top) / 2, width, strip);
    ctx.fillRect(0, (height + bottom) / 2, width, strip);
  } else {
    ctx.fillRect(0, height - top, width, top - bottom);
  }
  const colours = bandColours(canvas);
  for (const b of historyBars(values, width, height, centred, fading)) {
    ctx.globalAlpha = b.alpha;
    ctx.fillStyle = colours[b.band];
    ctx.fillRect(b.x, b.y, b.w, b.h);
  }
  ctx.globalAlpha = 1;
}
