// What each page of a build loads at first paint, gzip-compressed: the page,
// every script, preload and style sheet it names, and what the style sheets
// name in url(). Files a page fetches later (other locales, flag images drawn
// on demand) are not counted. Usage: node scripts/page-weights.mjs [dist]
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";

const dist = resolve(process.argv[2] ?? "dist");
const pages = ["index.html", "login.html", "settings.html", "sala.html", "agenda.html", "captions.html"];
const gz = (buf) => gzipSync(buf, { level: 9 }).length;
const kb = (n) => (n / 1024).toFixed(1);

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
  let plain = 0;
  let packed = 0;
  for (const f of files) {
    const buf = readFileSync(join(dist, f));
    plain += buf.length;
    packed += gz(buf);
  }
  worst = Math.max(worst, packed);
  console.log(
    `${page.padEnd(14)} ${String(files.size).padStart(3)} files  ${kb(plain).padStart(8)} KB plain  ${kb(packed).padStart(7)} KB gzip`,
  );
}
console.log(`largest first load: ${kb(worst)} KB gzip`);
