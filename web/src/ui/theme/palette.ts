// An organisation's accent colour turned into the theme's five accent colours,
// each readable on the dark surfaces and against its own text colour.

export type Palette = Record<"--accent" | "--accent-2" | "--accent-ink" | "--accent-soft" | "--on-accent", string>;

type Rgb = [number, number, number]; // 0..1, gamma-encoded sRGB
type Lch = { L: number; C: number; h: number };

const SURFACE = "#1c1c1e";
const DARK_TEXT = "#0b0b0c";
const DANGER = "#ff6961";

/** "#abc", "abc", "#AABBCC"… as "#aabbcc"; anything else null. */
export function normalizeHex(text: string | null | undefined): string | null {
  const t = (text ?? "").trim();
  const m = /^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(t);
  if (!m) return null;
  let h = (m[1] ?? "").toLowerCase();
  if (h.length === 3)
    h = h
      .split("")
      .map((c) => c + c)
      .join("");
  return `#${h}`;
}

function hexToRgb(hex: string): Rgb {
  const n = parseInt(hex.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

function rgbToHex(rgb: Rgb): string {
  return (
    "#" +
    rgb
      .map((c) =>
        Math.min(255, Math.max(0, Math.round(Math.min(1, Math.max(0, c)) * 255)))
          .toString(16)
          .padStart(2, "0"),
      )
      .join("")
  );
}

const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const toGamma = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);

export function luminance(hex: string): number {
  const [r, g, b] = hexToRgb(hex).map(toLinear) as Rgb;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

function linearToOklab([r, g, b]: Rgb): Rgb {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

function oklabToLinear([L, a, b]: Rgb): Rgb {
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
}

export function hexToOklch(hex: string): Lch {
  const [L, a, b] = linearToOklab(hexToRgb(hex).map(toLinear) as Rgb);
  const C = Math.sqrt(a * a + b * b);
  let h = C < 0.000001 ? 0 : (Math.atan2(b, a) * 180) / Math.PI;
  if (h < 0) h += 360;
  return { L, C, h };
}

function lchToLinear(L: number, C: number, h: number): Rgb {
  const rad = (h * Math.PI) / 180;
  return oklabToLinear([L, C * Math.cos(rad), C * Math.sin(rad)]);
}

const inGamut = (rgb: Rgb) => rgb.every((c) => c >= -0.0001 && c <= 1.0001);

/** Back to hex, reducing chroma (24 halvings) until the colour fits in sRGB. */
export function oklchToHex({ L, C, h }: Lch): string {
  const l = Math.min(1, Math.max(0, L));
  let rgb = lchToLinear(l, C, h);
  if (!inGamut(rgb)) {
    let lo = 0;
    let hi = C;
    for (let i = 0; i < 24; i++) {
      const mid = (lo + hi) / 2;
      if (inGamut(lchToLinear(l, mid, h))) lo = mid;
      else hi = mid;
    }
    rgb = lchToLinear(l, lo, h);
  }
  return rgbToHex(rgb.map((c) => toGamma(Math.min(1, Math.max(0, c)))) as Rgb);
}

export function textOn(hex: string): string {
  return contrast(hex, DARK_TEXT) >= contrast(hex, "#ffffff") ? DARK_TEXT : "#ffffff";
}

/** Walks lightness from the colour in 0.004 steps until `test` passes. */
export function searchLightness(hex: string, up: boolean, test: (c: string) => boolean): string {
  if (test(hex)) return hex;
  const { L, C, h } = hexToOklch(hex);
  const step = up ? 0.004 : -0.004;
  for (let l = L + step; l >= 0 && l <= 1; l += step) {
    const c = oklchToHex({ L: l, C, h });
    if (test(c)) return c;
  }
  return up ? "#ffffff" : "#000000";
}

function hueDistance(a: number, b: number): number {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

/** The palette for a brand's accent (and optional on-accent), or null when it has no usable accent. */
export function paletteFor(accentText: string | null | undefined, onAccentText?: string | null): Palette | null {
  const base = normalizeHex(accentText);
  if (!base) return null;
  const accent = searchLightness(base, true, (c) => contrast(c, SURFACE) >= 3 && contrast(c, textOn(c)) >= 4.5);
  const lch = hexToOklch(accent);
  if (lch.C >= 0.09 && hueDistance(lch.h, hexToOklch(DANGER).h) <= 22) return null;
  const onAccent = normalizeHex(onAccentText) ?? textOn(accent);
  const [r, g, b] = hexToRgb(accent);
  const soft = rgbToHex([r * 0.24, g * 0.24, b * 0.24]);
  const ink = searchLightness(
    accent,
    true,
    (c) => contrast(c, "#000000") >= 4.5 && contrast(c, SURFACE) >= 4.5 && contrast(c, soft) >= 4.5,
  );
  const accent2 = oklchToHex({ L: Math.min(0.97, lch.L + 0.06), C: lch.C, h: lch.h });
  return {
    "--accent": accent,
    "--accent-2": accent2,
    "--accent-ink": ink,
    "--accent-soft": soft,
    "--on-accent": onAccent,
  };
}
