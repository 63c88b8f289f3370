// What each page of a build loads at first paint, gzip-compressed: the page,
// every script, preload and style sheet it names, what the style sheets name
// in url(), and one locale's start texts (the page loads them before its
// first render; the largest locale is counted; a build without start texts
// counts the largest whole-locale chunk). Flag images are fetched only when
// drawn and are not counted. Usage: node scripts/page-weights.mjs [dist] [-v]
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";

const args = process.argv.slice(2);
const verbose = args.includes("-v");
const dist = resolve(args.find((a) => a !== "-v") ?? "dist");
const pages = ["index.html", "login.html", "settings.html", "sala.html", "agenda.html", "captions.html"];
const gz = (buf) => gzipSync(buf, { level: 9 }).length;
const kb = (n) => (n / 1024).toFixed(1);

const assets = readdirSync(join(dist, "assets"));
/** The largest (gzip) of the asset files that `re` matches, as an address. */
function largest(re) {
  let file = null;
  let size = 0;
  for (const f of assets.filter((a) => re.test(a))) {
    const n = gz(readFileSync(join(dist, "assets", f)));
    if (n > size) [file, size] = [`/assets/${f}`, n];
  }
  return file;
}
// The whole-locale chunks (a build without them carries every locale in a shared chunk).
const localeFile = largest(/^texts-[A-Za-z-]+-[\w-]{8}\.js$/);

let worst = 0;
for (const page of pages) {
  const files = new Set([`/${page}`]);
  const html = readFileSync(join(dist, page), "utf8");
  for (const m of html.matchAll(/(?:src|href)="(\/[^"]+)"/g)) {
    files.add(m[1]);
    if (m[1].endsWith(".css")) {
      const css = readFileSync(join(dist, m[1]), "utf8");
      for (const u of css.matchAll(/url\((\/assets\/[^)]+)\)/g)) files.add(u[1]);
    }
  }
  const name = page.slice(0, -".html".length);
  const startTexts = largest(new RegExp(`^page-texts-${name}-[A-Za-z-]+\\.js$`)) ?? localeFile;
  if (startTexts) files.add(startTexts);
  let plain = 0;
  let packed = 0;
  for (const f of files) {
    const buf = readFileSync(join(dist, f));
    plain += buf.length;
    packed += gz(buf);
    if (verbose) console.log(`    ${f.padEnd(60)} ${kb(gz(buf)).padStart(7)} KB gzip`);
  }
  worst = Math.max(worst, packed);
  console.log(
    `${page.padEnd(14)} ${String(files.size).padStart(3)} files  ${kb(plain).padStart(8)} KB plain  ${kb(packed).padStart(7)} KB gzip`,
  );
}
console.log(`largest first load: ${kb(worst)} KB gzip`);
