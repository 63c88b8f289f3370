// The look in Chromium: the kit's gallery draws, right-to-left mirrors, reduced
// motion stops movement, the flags follow their table, and the entry pages
// follow their query rules.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

describe("UI kit gallery", () => {
  it("renders every part without errors, and the screenshot is not blank", async () => {
    h.errors.length = 0;
    const page = await h.open("tests/gallery/gallery.html", { viewport: { width: 900, height: 900 } });
    await page.waitForSelector("[data-gallery] [role=switch]");
    const png = await page.screenshot({ fullPage: true });
    // Distinct colours across a sample of the picture: a blank page has one.
    const colours = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext("2d")!;
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      const seen = new Set<number>();
      for (let i = 0; i < d.length; i += 4 * 97) seen.add((d[i]! << 16) | (d[i + 1]! << 8) | d[i + 2]!);
      return seen.size;
    }, png.toString("base64"));
    expect(colours).toBeGreaterThan(20);
    for (const part of ["buttons", "choices", "fields", "display"]) {
      const box = await page.locator(`[data-part=${part}]`).boundingBox();
      expect(box?.height, part).toBeGreaterThan(20);
    }
    // The body text falls back to an installed face; headings use the embedded one.
    await page.evaluate(() => document.fonts.ready);
    expect(await page.evaluate(() => document.fonts.check('600 15px "Space Grotesk"'))).toBe(true);
    expect(h.errors).toEqual([]);
  });

  it("a switch moves its knob towards the end edge: right in left-to-right, left in Arabic", async () => {
    const shift = async (locale: string) => {
      // Outside the application the page's "locale" parameter leads the system tags.
      const page = await h.open(`tests/gallery/gallery.html?locale=${locale}`, {
        reducedMotion: "reduce",
        stub: { inShell: false },
      });
      await page.waitForSelector("[role=switch][aria-checked=true]");
      return page.evaluate(() => {
        const on = document.querySelector("[role=switch][aria-checked=true]")!;
        const t = on.getBoundingClientRect();
        const k = on.querySelector("[data-knob]")!.getBoundingClientRect();
        return { dir: document.documentElement.dir, startGap: k.left - t.left, endGap: t.right - k.right };
      });
    };
    const ltr = await shift("en-US");
    const rtl = await shift("ar");
    expect(ltr.dir).toBe("ltr");
    expect(rtl.dir).toBe("rtl");
    expect(ltr.endGap).toBeLessThan(ltr.startGap);
    expect(rtl.startGap).toBeLessThan(rtl.endGap);
  });

  it("the row chevron points left in Arabic and the slider fills from the right", async () => {
    const page = await h.open("tests/gallery/gallery.html", {
      stub: { answers: { app_info: { systemLocale: "ar_EG.UTF-8", systemLang: "ar", platform: "linux" } } },
    });
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await page.waitForSelector("[data-chevron=end]");
    const r = await page.evaluate(() => {
      const cs = getComputedStyle(document.querySelector("[data-chevron=end]")!);
      const chevron = cs.scale !== "none" ? cs.scale : cs.transform;
      const range = getComputedStyle(document.querySelector(".vt-range")!).backgroundImage;
      return { chevron, range };
    });
    expect(r.chevron).toMatch(/^(-1 1|matrix\(-1, 0, 0, 1)/);
    expect(r.range).toMatch(/^linear-gradient\(to left/);
  });

  it.each([
    ["reduce", "0s", "none"],
    ["no-preference", ".2s", "vt-ui-shake"],
  ] as const)("with reduced motion %s the theme durations are %s and the shake is %s", async (motion, dur, shake) => {
    const page = await h.open("tests/gallery/gallery.html", { reducedMotion: motion });
    await page.waitForSelector(".vt-ui-shake");
    const r = await page.evaluate(() => ({
      dur: getComputedStyle(document.documentElement).getPropertyValue("--dur").trim(),
      shake: getComputedStyle(document.querySelector(".vt-ui-shake")!).animationName,
      wave: getComputedStyle(document.querySelector(".vt-wave > *")!).transform,
      switchMs: parseFloat(getComputedStyle(document.querySelector("[data-knob]")!).transitionDuration) * 1000,
    }));
    expect(r.dur).toBe(dur);
    expect(r.shake).toBe(shake);
    if (motion === "reduce") {
      // Standing still at 10 px: the 4 px bar scaled 2.5 times.
      expect(r.wave).toBe("matrix(1, 0, 0, 2.5, 0, 0)");
      expect(r.switchMs).toBeLessThanOrEqual(0.01);
    } else {
      expect(r.switchMs).toBe(200);
    }
  });
});

describe("the headings' face", () => {
  it.each(["pl", "tr"])("draws every letter of a %s heading, Latin Extended included", async (locale) => {
    h.errors.length = 0;
    const page = await h.open("settings.html", {
      stub: { label: "settings", answers: { get_settings: { uiLocale: locale }, app_info: { platform: "linux" } } },
      viewport: { width: 760, height: 900 },
    });
    await page.waitForFunction((l) => document.documentElement.lang === l, locale);
    await page.waitForSelector("[data-settings-content] h2");
    await page.evaluate(() => document.fonts.ready);
    // Headings with a letter beyond Latin-1 (ą, ę, ł, ś, ğ, ş...): the Latin file alone lacks them.
    const marked = await page.evaluate(() => {
      const out: string[] = [];
      for (const el of document.querySelectorAll("h1, h2, h3")) {
        if (!/[\u0100-\u0130\u0132-\u024f]/.test(el.textContent ?? "")) continue;
        el.setAttribute("data-ext-heading", String(out.length));
        out.push(el.textContent ?? "");
      }
      return out;
    });
    expect(marked.length, "headings with Latin Extended letters").toBeGreaterThan(0);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "[data-ext-heading]" });
    const mixed: string[] = [];
    for (const [i, nodeId] of nodeIds.entries()) {
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      if (fonts.some((f) => !f.isCustomFont))
        mixed.push(`${marked[i]}: ${fonts.map((f) => `${f.familyName} ×${f.glyphCount}`).join(", ")}`);
    }
    await cdp.detach();
    expect(mixed).toEqual([]);
    expect(h.errors).toEqual([]);
  });
});

describe("flags", () => {
  const cases: [string, string | null][] = [
    ["lang:pt-BR", "br"],
    ["lang:pt", "br"],
    ["lang:pt-PT", "pt"],
    ["lang:pt_PT", "pt"],
    ["lang:en", "us"],
    ["lang:en-GB", "gb"],
    ["lang:es-MX", "mx"],
    ["lang:en-AU", "us"],
    ["lang:zh-Hans-CN", "cn"],
    ["lang:uk", "ua"],
    ["lang:auto", null],
    ["lang:", null],
    ["lang:sw", null],
    ["country:BR", "br"],
    ["country:AU", null],
    ["country:", null],
    ["lang:ar", "sa"],
  ];
  it("each tag or country draws its flag, or nothing", async () => {
    const page = await h.open(`tests/gallery/lab.html?flags=${encodeURIComponent(cases.map((c) => c[0]).join(","))}`);
    await page.waitForSelector("[data-lab] [data-case]");
    const drawn = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>("[data-case]")].map((el) => {
        const img = el.querySelector("img");
        return [el.dataset.case, img ? img.dataset.flag : null, img ? img.complete && img.naturalWidth > 0 : null];
      }),
    );
    expect(drawn).toEqual(cases.map(([c, f]) => [c, f, f === null ? null : true]));
  });
});

describe("page entries", () => {
  it.each([
    ["login.html?w=380", "380px", "0px"],
    ["login.html?w=0", "", ""],
    ["login.html?w=abc", "", ""],
  ])("%s lays the page out at width %j with margin %j", async (path, width, margin) => {
    const page = await h.open(path, { stub: { label: "login" } });
    await page.waitForSelector("#root > *");
    const r = await page.evaluate(() => ({
      width: document.documentElement.style.width,
      margin: document.documentElement.style.margin,
    }));
    expect(r).toEqual({ width, margin });
  });

  it("the bar page in a browser sends the avatar catalogue to the settings page; in the application it stays", async () => {
    const outside = await h.open("index.html?view=avatar-catalog&x=1", { stub: { inShell: false } });
    await outside.waitForURL(/settings\.html\?view=avatar-catalog&x=1$/);
    const inside = await h.open("index.html?view=avatar-catalog", { stub: { label: "main" } });
    await inside.waitForSelector("[data-app=bar]");
    expect(new URL(inside.url()).pathname).toBe("/index.html");
  });
});
