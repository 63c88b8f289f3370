// Each page of the application renders in Chromium with the stub bridge.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Harness } from "./support/harness";
import { DEFAULT_APP_INFO } from "../support/fake-shell.js";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

describe("pages", () => {
  it.each([
    ["index.html", "main", null, "Velmora"],
    ["login.html", "login", "login", "Velmora"],
    // The settings and rooms applications title their windows in the interface language.
    ["settings.html", "settings", "settings", "Settings — Velmora"],
    ["sala.html", "sala", "sala", "Meeting — Velmora"],
    // So does the agenda ("Calendar" in English).
    ["agenda.html", "agenda", "agenda", "Calendar — Velmora"],
    ["captions.html", "captions", "captions", "Legendas — Velmora"],
  ])("%s renders its application", async (path, label, dataWindow, title) => {
    h.errors.length = 0;
    const page = await h.open(path, { stub: { label } });
    await page.waitForSelector("#root > *");
    await page.waitForFunction((t) => document.title === t, title, { timeout: 10_000 }).catch(() => {});
    expect(await page.title()).toBe(title);
    expect(await page.evaluate(() => document.body.dataset.window ?? null)).toBe(dataWindow);
    expect(h.errors).toEqual([]);
  });
});

describe("texts by locale", () => {
  /**
   * The texts the page fetched, in order: a page's start texts as "<locale> start", a locale's
   * whole table as its locale.
   */
  function textLoads(page: import("playwright-core").Page): string[] {
    const seen: string[] = [];
    page.on("request", (r) => {
      const path = new URL(r.url()).pathname;
      const whole = /\/assets\/texts-([A-Za-z-]+)-[\w-]{8}\.js$/.exec(path);
      const start = /\/assets\/page-texts-[a-z]+-([A-Za-z-]+)\.js$/.exec(path);
      if (whole) seen.push(whole[1]!);
      if (start) seen.push(`${start[1]!} start`);
    });
    return seen;
  }

  it("a page loads the stored interface language alone, and another only when the user switches to it", async () => {
    h.errors.length = 0;
    const page = await h.open("settings.html", {
      stub: { label: "settings", answers: { get_settings: { uiLocale: "pt-BR" } } },
      locale: "de-DE",
    });
    const loads = textLoads(page);
    await page.reload();
    await page.waitForFunction(() => document.title === "Ajustes — Velmora");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("pt-BR");
    // Its first view finds every text it shows among its start texts.
    await page.waitForLoadState("networkidle");
    expect(loads).toEqual(["pt-BR start"]);

    // Another window stores French: this page loads it, then shows it.
    await page.evaluate(() =>
      (window as any).__stub.fire("vt://settings", { ...(window as any).__stub.answers.get_settings, uiLocale: "fr" }),
    );
    await page.waitForFunction(() => document.documentElement.lang === "fr");
    await page.waitForFunction(() => document.title !== "Ajustes — Velmora");
    expect(loads).toEqual(["pt-BR start", "fr"]);
    expect(h.errors).toEqual([]);
  });

  it("the bar's first view needs only its start texts; its settings panel shows whole from its first drawing", async () => {
    h.errors.length = 0;
    const page = await h.open("index.html?signed=1&meetings=0", {
      stub: {
        label: "main",
        answers: {
          get_settings: { uiLocale: "pt-BR", myLang: "pt", targetLang: "en", onboardingDone: true },
          get_state: { status: "idle" },
          app_info: { ...DEFAULT_APP_INFO, devView: "" },
          vbcable_status: true,
          list_devices: { inputs: [], outputs: [], defaultInput: "Mic", systemMic: "Mic" },
        },
      },
      // What the bar loads on its first idle moment stays unloaded, so that a
      // whole table fetched now can only come from a text its first view lacked.
      init: "window.requestIdleCallback = () => 0;",
      viewport: { width: 900, height: 900 },
    });
    const loads = textLoads(page);
    await page.reload();
    await page.waitForSelector("[data-primary]");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("pt-BR");
    await page.waitForLoadState("networkidle");
    expect(loads).toEqual(["pt-BR start"]);

    // The panel's headings and its rows' labels and details as it is first drawn.
    await page.evaluate(() => {
      const w = window as unknown as { firstHeadings?: string[] };
      new MutationObserver((_, o) => {
        const panel = document.querySelector("[data-settings-panel]");
        if (!panel) return;
        w.firstHeadings = [...panel.querySelectorAll('h2, h3, [id$="-label"], [id$="-detail"]')].map(
          (e) => e.textContent ?? "",
        );
        o.disconnect();
      }).observe(document.body, { childList: true, subtree: true });
      (window as any).__stub.fire("vt://settings-panel", null);
    });
    await page.waitForFunction(() => (window as unknown as { firstHeadings?: string[] }).firstHeadings);
    const headings = await page.evaluate(() => (window as unknown as { firstHeadings: string[] }).firstHeadings);
    expect(headings.length).toBeGreaterThan(3);
    expect(headings.filter((t) => t.trim() === "")).toEqual([]);
    expect(loads).toContain("pt-BR");
    // Drawn in the interface language from the start: nothing stood in for a text still on its way.
    await page.waitForLoadState("networkidle");
    const settled = await page.evaluate(() =>
      [...document.querySelectorAll('[data-settings-panel] :is(h2, h3, [id$="-label"], [id$="-detail"])')].map(
        (e) => e.textContent ?? "",
      ),
    );
    expect(headings).toEqual(settled);
    expect(h.errors).toEqual([]);
  });

  it("without a stored language the system's decides, before the first render", async () => {
    const page = await h.open("login.html", {
      stub: {
        label: "login",
        answers: { app_info: { ...DEFAULT_APP_INFO, systemLocale: "ja_JP.UTF-8", systemLang: "ja" } },
      },
      locale: "en-US",
    });
    const loads = textLoads(page);
    await page.reload();
    await page.waitForSelector("#root > *");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("ja");
    await page.waitForLoadState("networkidle");
    expect(loads).toEqual(["ja start"]);
  });
});
