// The views in the three scripts that need faces of their own: Arabic (right to left), Japanese
// and Hindi. Chromium draws a character that no installed face holds as an empty box and still
// names the face it fell back to, so the check asks fontconfig whether the faces Chromium used
// hold every character on screen. Texts must also stay inside the boxes that clip them (a longer
// translation that runs out of the island is cut off mid-word), and the Arabic layout mirrors.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

// The pictures are kept for a person to look at (web/.test-dist/locale-shots); the test reads the page.
const shotDir = resolve(import.meta.dirname, "../../.test-dist/locale-shots");
mkdirSync(shotDir, { recursive: true });

/** The code points a face holds, read once per face from fontconfig; null for a face it does not know. */
const charsets = new Map<string, Set<number> | null>();
function charset(postScriptName: string): Set<number> | null {
  if (!charsets.has(postScriptName)) {
    const out = execFileSync("fc-list", ["-f", "%{charset}\\n", `:postscriptname=${postScriptName}`], {
      encoding: "utf8",
    });
    const line = out.split("\n").find((l) => l.trim());
    let set: Set<number> | null = null;
    if (line) {
      set = new Set();
      for (const range of line.trim().split(/\s+/)) {
        const [a, b = a] = range.split("-").map((x) => parseInt(x, 16));
        for (let c = a!; c <= b!; c++) set.add(c);
      }
    }
    charsets.set(postScriptName, set);
  }
  return charsets.get(postScriptName)!;
}

type Shown = { id: number; text: string; cutBy: string | null };

/**
 * Marks every visible element that holds text of its own and lists it, with the box that cuts
 * the text off, if any. An ellipsis or a line clamp is the layout's own way of cutting, and a box
 * that scrolls shows the rest: neither counts.
 */
function markShown(page: Page): Promise<Shown[]> {
  return page.evaluate(() => {
    const out: { id: number; text: string; cutBy: string | null }[] = [];
    let id = 0;
    for (const el of document.body.querySelectorAll<HTMLElement>("*")) {
      el.removeAttribute("data-shown");
      const nodes = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim());
      // Text for screen readers only (the bar's top heading) is never drawn.
      if (!nodes.length || el.closest("svg, script, style, [aria-hidden=true], .sr-only")) continue;
      const range = document.createRange();
      range.setStartBefore(nodes[0]!);
      range.setEndAfter(nodes[nodes.length - 1]!);
      const r = range.getBoundingClientRect();
      const cs = getComputedStyle(el);
      if (r.width === 0 || r.height === 0 || cs.visibility !== "visible") continue;
      let cutBy: string | null = null;
      for (let a: HTMLElement | null = el; a && a !== document.documentElement; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.textOverflow === "ellipsis" || s.webkitLineClamp !== "none") break;
        if (/auto|scroll/.test(s.overflowX + s.overflowY)) break;
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const b = a.getBoundingClientRect();
        const cut =
          (s.overflowX !== "visible" && (r.left < b.left - 1 || r.right > b.right + 1)) ||
          (s.overflowY !== "visible" && (r.top < b.top - 1 || r.bottom > b.bottom + 1));
        if (cut) {
          cutBy =
            a.tagName.toLowerCase() +
            [...a.attributes]
              .filter((x) => x.name.startsWith("data-"))
              .map((x) => `[${x.name}]`)
              .join("");
          break;
        }
      }
      // The window itself cuts off what runs past its sides (pages scroll only downwards).
      if (!cutBy && (r.left < -1 || r.right > innerWidth + 1)) cutBy = "the window";
      el.setAttribute("data-shown", String(id));
      out.push({ id: id++, text: nodes.map((n) => n.textContent).join(""), cutBy });
    }
    return out;
  });
}

/** Each shown text with the characters that none of the faces Chromium drew it with holds. */
async function missingGlyphs(page: Page, shown: Shown[]): Promise<string[]> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
  const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "[data-shown]" });
  const bad: string[] = [];
  for (const nodeId of nodeIds) {
    const { attributes } = await cdp.send("DOM.getAttributes", { nodeId });
    const text = shown[Number(attributes[attributes.indexOf("data-shown") + 1])]!.text;
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    const missing = [...text].filter((ch) => {
      const c = ch.codePointAt(0)!;
      // Spaces and the invisible direction and joining marks draw nothing.
      if (/\s/.test(ch) || (c >= 0x200b && c <= 0x200f) || (c >= 0x2066 && c <= 0x2069)) return false;
      // The page's own web font has no fontconfig entry; it only ever draws Latin text.
      return !fonts.some((f) => f.isCustomFont || charset(f.postScriptName)?.has(c));
    });
    if (missing.length)
      bad.push(`${text} [${[...new Set(missing)].join("")}] in ${fonts.map((f) => f.familyName).join(", ")}`);
  }
  await cdp.detach();
  return bad;
}

const scriptOf: Record<string, RegExp> = {
  ar: /[\u0600-\u06ff]/,
  ja: /[\u3040-\u30ff\u4e00-\u9fff]/,
  hi: /[\u0900-\u097f]/,
};

/** Takes the picture, then checks that the locale's script is on screen, drawn and not cut off. */
async function checkShown(page: Page, locale: string, name: string, fullPage = false) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(shotDir, `${name}.png`), fullPage });
  const shown = await markShown(page);
  expect(shown.filter((s) => scriptOf[locale]!.test(s.text)).length, "texts in the locale's script").toBeGreaterThan(0);
  expect(await missingGlyphs(page, shown)).toEqual([]);
  expect(shown.filter((s) => s.cutBy).map((s) => `${s.text} (cut off by ${s.cutBy})`)).toEqual([]);
  expect(await page.evaluate(() => document.documentElement.dir)).toBe(locale === "ar" ? "rtl" : "ltr");
}

/** Which side of its box an element hugs: the start side is the right one in Arabic. */
function side(page: Page, el: string, box: string): Promise<"left" | "right"> {
  return page.evaluate(
    ([e, b]) => {
      // The text's own box: a block that fills its row hugs neither side.
      const range = document.createRange();
      range.selectNodeContents(document.querySelector(e!)!);
      const r = range.getBoundingClientRect();
      const c = document.querySelector(b!)!.getBoundingClientRect();
      return r.left - c.left <= c.right - r.right ? "left" : "right";
    },
    [el, box],
  );
}

type Stub = { answers: Record<string, unknown>; fire: (e: string, p: unknown) => void };
const fire = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __stub: Stub }).__stub.fire(e as string, p), [
    event,
    payload,
  ] as const);
/** The engine's status as the native side reports it: the event and every later poll agree. */
const engineState = (page: Page, state: Record<string, unknown>) =>
  page.evaluate((s) => {
    const stub = (window as unknown as { __stub: Stub }).__stub;
    stub.answers.get_state = s;
    stub.fire("vt://state", s);
  }, state);

/** Waits until the island has finished growing or shrinking to its content. */
const islandSettled = (page: Page) =>
  page.waitForFunction(() => {
    const el = document.querySelector<HTMLElement>("[data-island]")!;
    const inner = el.firstElementChild as HTMLElement;
    return Math.abs(el.offsetWidth - inner.offsetWidth) < 1 && Math.abs(el.offsetHeight - inner.offsetHeight) < 1;
  });

// The bar's forms with the most text, each reached from the one before it on the same page: the
// pill, then a start issue in it; the open island, then the blocked-network card in it.
const barForms: [string, [string, (page: Page) => Promise<void>][]][] = [
  [
    "pill",
    [
      ["pill", async () => {}],
      [
        "retrying",
        async (page) => {
          await page.click("[data-primary]");
          await engineState(page, { status: "starting" });
          await engineState(page, { status: "error", errorCode: "no_server", error: "no server" });
          await page.locator("[data-issue-pill=retrying]").waitFor();
        },
      ],
    ],
  ],
  [
    "island",
    [
      [
        "island",
        async (page) => {
          // The grip is no control: a click there opens the island.
          const grip = (await page.locator("[data-compact=pill] > div > svg").first().boundingBox())!;
          await page.mouse.click(grip.x + grip.width / 2, grip.y + grip.height / 2);
          await page.locator("[data-view-main]").waitFor();
        },
      ],
      [
        "blocked",
        async (page) => {
          await engineState(page, { status: "running" });
          await fire(page, "vt://session", {
            direction: "out",
            state: "reconnecting",
            detail: "blocked:tls:gw.corp.example",
            src: "pt",
            dst: "en",
          });
          await page.locator("[data-issue-view=blocked]").waitFor();
        },
      ],
    ],
  ],
];

const DEVICE = "Built-in Audio Analog Stereo";

describe.each(["ar", "ja", "hi"])("%s", (locale) => {
  const start = locale === "ar" ? "right" : "left";

  it.each(barForms)("the bar (%s) draws every character, cuts nothing off and mirrors", async (_, steps) => {
    h.errors.length = 0;
    const page = await h.open("index.html?signed=1", {
      stub: {
        label: "main",
        answers: {
          get_settings: {
            uiLocale: locale,
            myLang: "pt",
            targetLang: "en",
            barCompact: "caption",
            captionMode: "island",
          },
          get_state: { status: "idle" },
          app_info: { version: "1.2.3", supabaseUrl: "", supabaseAnonKey: "", devView: "", webUrl: "" },
          vbcable_status: true,
          list_devices: { inputs: [], outputs: [], defaultInput: DEVICE, systemMic: DEVICE },
          kv_get: null,
        },
      },
      // The widest the native side lets the bar's window grow.
      viewport: { width: 1200, height: 900 },
    });
    await page.waitForSelector("[data-primary]:not([disabled])");
    for (const [form, show] of steps) {
      await show(page);
      await islandSettled(page);
      await checkShown(page, locale, `bar-${locale}-${form}`);
      // The power button leads the island: at its start side.
      expect(await side(page, "[data-island] [data-primary]", "[data-island]")).toBe(start);
    }
    // The language chip's arrow points from the user's language to the other's,
    // whichever way the line reads.
    const mirrored = await page.evaluate(() => {
      const arrow = [...document.querySelectorAll("span")].find((s) => s.textContent === "→");
      return arrow ? getComputedStyle(arrow).scale.startsWith("-") : null;
    });
    expect(mirrored).toBe(locale === "ar");
    expect(h.errors).toEqual([]);
  });

  it("the settings window draws every character, cuts nothing off and puts its headings at the start", async () => {
    h.errors.length = 0;
    const page = await h.open("settings.html", {
      stub: {
        label: "settings",
        answers: {
          app_info: {
            version: "0.3.31",
            platform: "linux",
            systemLocale: "en-US",
            systemLang: "en",
            updateAuto: false,
            webUrl: "",
          },
          get_settings: { uiLocale: locale },
          list_devices: {
            inputs: [{ name: DEVICE, isDefault: true, isCable: false }],
            outputs: [{ name: DEVICE, isDefault: true, isCable: false }],
            loopbackSupported: true,
            defaultInput: DEVICE,
            defaultOutput: DEVICE,
            systemMic: DEVICE,
            systemPhones: DEVICE,
          },
        },
      },
      viewport: { width: 760, height: 900 },
    });
    await page.waitForSelector("[data-settings-content] h2");
    await page.waitForFunction((l) => document.documentElement.lang === l, locale);
    await checkShown(page, locale, `settings-${locale}`, true);
    expect(await side(page, "[data-settings-content] h2", "[data-settings-content]")).toBe(start);
    expect(h.errors).toEqual([]);
  });

  it("the sign-in window draws every character, cuts nothing off and puts the field's label at the start", async () => {
    h.errors.length = 0;
    const page = await h.open("login.html", {
      stub: {
        label: "login",
        answers: {
          app_info: {
            supabaseUrl: "https://sb.test",
            supabaseAnonKey: "anon-key-anon-key-anon-key",
            releaseBuild: false,
            productionConfigMissing: false,
            webUrl: "https://web.test",
            systemLocale: locale,
            forcePhase: null,
            serverUrlOverride: "",
          },
          get_settings: { onboardingDone: false, uiLocale: locale },
          take_deep_links: [],
        },
      },
      viewport: { width: 420, height: 560 },
    });
    await page.waitForSelector("[data-signin]");
    await page.waitForFunction((l) => document.documentElement.lang === l, locale);
    await checkShown(page, locale, `signin-${locale}`);
    expect(await side(page, "[data-signin] form label > span", "[data-signin] form")).toBe(start);
    expect(h.errors).toEqual([]);
  });
});
