// What each page of a build loads at first paint, gzip-compressed: the page,
// every script, preload and style sheet it names, what the style sheets name
// in url() outside their font faces, and one locale's start texts with the
// font files that locale draws (the page loads its start texts before its
// first render). A font face is a file of its own that the browser fetches
// only when the page draws a character of its unicode-range, so a locale
// counts the faces whose range holds a character of its start texts, and the
// face of the Latin letters and digits always (a brand, a number); a face
// with no range counts always. The page's figure is that of its heaviest
// locale. A build without start texts counts the largest whole-locale chunk
// and every face. Flag images are fetched only when drawn and are not
// counted, nor are the faces of a page whose first paint draws none (below).
// Usage: node scripts/page-weights.mjs [dist] [-v]
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

export const pages = ["index.html", "login.html", "settings.html", "sala.html", "agenda.html", "captions.html"];
const gz = (buf) => gzipSync(buf, { level: 9 }).length;
const kb = (n) => (n / 1024).toFixed(1);
// Pages whose first paint draws no text in a face of the style sheet: the
// bar's collapsed island and the captions window draw in the body's system
// face, and their headings come later. tests/browser/fonts.test.ts holds them
// to it in the locales it opens.
const faceless = new Set(["index.html", "captions.html"]);
const ALWAYS_DRAWN = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

/** A unicode-range as [first, last] code point pairs; none for a face without one. */
function parseRange(text) {
  if (!text) return null;
  return text.split(",").map((part) => {
    const p = part.trim().replace(/^U\+/i, "");
    if (p.includes("?")) return [parseInt(p.replace(/\?/g, "0"), 16), parseInt(p.replace(/\?/g, "F"), 16)];
    const [a, b] = p.split("-");
    return [parseInt(a, 16), parseInt(b ?? a, 16)];
  });
}

/** Whether a face's range holds a character of `text` (a face without a range holds all). */
function rangeHolds(range, text) {
  if (!range) return true;
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (range.some(([a, b]) => c >= a && c <= b)) return true;
  }
  return false;
}

/** A style sheet's font faces ({ files, range }) and the other addresses it names. */
function readSheet(css) {
  const faces = [];
  const rest = css.replace(/@font-face\s*\{([^}]*)\}/g, (_, body) => {
    const files = [...body.matchAll(/url\(["']?(\/assets\/[^)"']+)["']?\)/g)].map((m) => m[1]);
    const range = /unicode-range:\s*([^;}]+)/.exec(body);
    faces.push({ files, range: parseRange(range?.[1]) });
    return "";
  });
  const others = [...rest.matchAll(/url\(["']?(\/assets\/[^)"']+)["']?\)/g)].map((m) => m[1]);
  return { faces, others };
}

/** The text a start-texts module holds, with its escapes read. */
function textOf(code) {
  return code.replace(/\\u\{([0-9a-fA-F]+)\}|\\u([0-9a-fA-F]{4})/g, (_, a, b) =>
    String.fromCodePoint(parseInt(a ?? b, 16)),
  );
}

/**
 * Every page's first load: { page, files (the heaviest locale's), locale, plain, packed }.
 * `fontsFor(page, locale)` is the font files counted for one locale.
 */
export function pageWeights(distDir) {
  const dist = resolve(distDir);
  const assets = readdirSync(join(dist, "assets"));
  const sizes = new Map();
  const size = (f) => {
    if (!sizes.has(f)) {
      const buf = readFileSync(join(dist, f));
      sizes.set(f, { plain: buf.length, packed: gz(buf) });
    }
    return sizes.get(f);
  };
  // The whole-locale chunks (a build without them carries every locale in a shared chunk).
  let localeFile = null;
  for (const f of assets.filter((a) => /^texts-[A-Za-z-]+-[\w-]{8}\.js$/.test(a)))
    if (!localeFile || size(`/assets/${f}`).packed > size(localeFile).packed) localeFile = `/assets/${f}`;

  const results = [];
  for (const page of pages) {
    const base = new Set([`/${page}`]);
    const faces = [];
    const html = readFileSync(join(dist, page), "utf8");
    for (const m of html.matchAll(/(?:src|href)="(\/[^"]+)"/g)) {
      base.add(m[1]);
      if (m[1].endsWith(".css")) {
        const sheet = readSheet(readFileSync(join(dist, m[1]), "utf8"));
        if (!faceless.has(page)) faces.push(...sheet.faces);
        for (const u of sheet.others) base.add(u);
      }
    }
    const name = page.slice(0, -".html".length);
    const starts = new Map();
    for (const f of assets) {
      const m = new RegExp(`^page-texts-${name}-([A-Za-z-]+)\\.js$`).exec(f);
      if (m) starts.set(m[1], `/assets/${f}`);
    }
    const choices = starts.size
      ? [...starts].map(([locale, file]) => {
          const drawn = ALWAYS_DRAWN + textOf(readFileSync(join(dist, file), "utf8"));
          const fonts = faces.filter((face) => rangeHolds(face.range, drawn)).flatMap((face) => face.files);
          return { locale, files: [file, ...fonts] };
        })
      : [{ locale: null, files: [...(localeFile ? [localeFile] : []), ...faces.flatMap((face) => face.files)] }];
    const weigh = (files) => files.reduce((n, f) => n + size(f).packed, 0);
    const worst = choices.reduce((a, b) => (weigh(b.files) > weigh(a.files) ? b : a));
    const files = [...new Set([...base, ...worst.files])];
    results.push({
      page,
      locale: worst.locale,
      files: files.map((f) => ({ file: f, ...size(f) })),
      plain: files.reduce((n, f) => n + size(f).plain, 0),
      packed: files.reduce((n, f) => n + size(f).packed, 0),
      fontsFor: (locale) => choices.find((c) => c.locale === locale)?.files.filter((f) => f.endsWith(".woff2")) ?? [],
    });
  }
  return results;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const verbose = args.includes("-v");
  const results = pageWeights(args.find((a) => a !== "-v") ?? "dist");
  for (const r of results) {
    if (verbose) for (const f of r.files) console.log(`    ${f.file.padEnd(60)} ${kb(f.packed).padStart(7)} KB gzip`);
    const locale = r.locale ? `  (${r.locale})` : "";
    console.log(
      `${r.page.padEnd(14)} ${String(r.files.length).padStart(3)} files  ${kb(r.plain).padStart(8)} KB plain  ${kb(r.packed).padStart(7)} KB gzip${locale}`,
    );
  }
  console.log(`largest first load: ${kb(Math.max(...results.map((r) => r.packed)))} KB gzip`);
}
