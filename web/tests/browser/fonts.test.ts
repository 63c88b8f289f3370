// The headings' face comes in files by unicode-range, and a page fetches only
// those whose characters it draws: what the page weights count for a locale's
// first load (scripts/page-weights.mjs) must hold every font the page fetches.
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { pageWeights } from "../../scripts/page-weights.mjs";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

const weights = pageWeights(resolve(import.meta.dirname, "../../.test-dist"));
const fontName = (path: string) => /\/assets\/(space-grotesk-[a-z-]+)-wght-normal-[\w-]{8}\.woff2$/.exec(path)?.[1];

describe("fonts at first paint", () => {
  it.each([
    ["settings.html", "settings", "pl", ["space-grotesk-latin", "space-grotesk-latin-ext-pl-tr"]],
    ["settings.html", "settings", "tr", ["space-grotesk-latin", "space-grotesk-latin-ext-pl-tr"]],
    ["login.html", "login", "ru", ["space-grotesk-latin"]],
    // The bar's first paint has its heading for screen readers alone, and the captions window none.
    ["index.html", "main", "pl", []],
    ["index.html", "main", "ru", []],
    ["captions.html", "captions", "pl", []],
  ])("%s (%s) in %s fetches the faces of its letters and is counted so", async (path, label, locale, expected) => {
    const fetched: string[] = [];
    const page = await h.open(path, {
      stub: { label, answers: { get_settings: { uiLocale: locale } } },
      locale,
      prepare: async (p) => {
        p.on("request", (r) => fetched.push(new URL(r.url()).pathname));
      },
    });
    await page.waitForSelector("#root > *");
    await page.waitForFunction((l) => document.documentElement.lang === l, locale);
    await page.waitForLoadState("networkidle");
    const fonts = fetched.filter((f) => f.endsWith(".woff2"));
    expect(fonts.map(fontName).sort()).toEqual(expected);
    const counted = weights.find((w) => w.page === path)!.fontsFor(locale);
    for (const f of fonts) expect(counted).toContain(f);

    // The rest of Latin Extended stays there for what captions and names show.
    await page.evaluate(() => document.fonts.load('600 20px "Space Grotesk"', "ř"));
    expect(fetched.filter((f) => f.endsWith(".woff2")).map(fontName)).toContain("space-grotesk-latin-ext");
    await page.close();
  });
});
