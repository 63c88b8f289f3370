// Every page, and the states that bring other controls into view, checked in
// Chromium by axe-core's default rules: nothing of critical or serious impact
// (unnamed controls, names that leave out the visible text, unnamed meters,
// text under its contrast, fields without a label...), and no text a reader
// reads drawn under 12 pixels.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness, type OpenOptions } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

const axe = readFileSync(resolve(import.meta.dirname, "../../node_modules/axe-core/axe.min.js"), "utf8");

/** Each serious or critical violation as "rule: element". */
async function violations(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: axe });
  return page.evaluate(async () => {
    type Result = { violations: { id: string; impact: string; nodes: { target: string[] }[] }[] };
    const r = await (window as unknown as { axe: { run(d: Document): Promise<Result> } }).axe.run(document);
    return r.violations
      .filter((v) => v.impact === "critical" || v.impact === "serious")
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`));
  });
}

/**
 * Waits until every animation that ends has ended, so that a menu or card
 * fading in is measured in its final colours (the wave and the spinners run
 * without end and are left alone).
 */
async function settled(page: Page): Promise<void> {
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity),
  );
}

/**
 * Each text drawn under 12 pixels that a reader reads, as "size: text". Text
 * hidden from assistive technology (a keypad's letters beside its digit, the
 * initials in an avatar next to the name) is decoration and may be smaller.
 */
async function smallText(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.textContent?.trim();
      const el = n.parentElement;
      if (!text || !el || el.closest("[aria-hidden=true], script, style")) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 2 || r.height < 2 || !el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }))
        continue;
      const size = parseFloat(getComputedStyle(el).fontSize);
      if (size < 12) found.push(`${size}px: ${text.slice(0, 40)}`);
    }
    return found;
  });
}

/**
 * A click (a selector, or the island's own body at its start edge; with the
 * right button where that is what opens it) and what it brings into view.
 */
type Step = [click: string, shown: string, button?: "right"];
type Case = [name: string, path: string, opts: OpenOptions, ready: string, steps?: Step[]];

const cases: Case[] = [
  [
    "the bar",
    "index.html?signed=1&meetings=0",
    {
      stub: {
        label: "main",
        answers: {
          get_settings: {
            onboardingDone: true,
            tourState: "done",
            myLang: "en",
            targetLang: "de",
            // An unread meeting in the bell, with its actions.
            notifications: [
              {
                id: "meeting:m1",
                kind: "meeting",
                at: Date.now() - 60_000,
                read: false,
                params: { title: "Weekly sync", time: "10:00", room: "abc-defg-hij" },
              },
            ],
          },
          get_state: { status: "idle" },
          vbcable_status: true,
        },
      },
      viewport: { width: 900, height: 900 },
    },
    "[data-primary]:not([disabled])",
    [
      // The expanded island, its menu, then the bell's list.
      ["[data-island]", "[data-view-main]"],
      ["[data-view-main] [data-island-buttons] > button[aria-expanded]", "[data-island-menu]"],
      ["[data-view-main] [data-bell]", "[data-notifications] [data-notif=meeting]"],
    ],
  ],
  // Where the window cannot draw the bar's transparency, the page does: the
  // desktop under it shows through every colour, a light one lifting the dark
  // surfaces towards their text. The island, the hearing card's and the voice
  // page's choices, over a light desktop and a dark one.
  ...(
    [
      ["light", "#fff"],
      ["dark", "#000"],
    ] as const
  ).map(([desktop, colour]): Case => [
    `the bar at its transparency over a ${desktop} desktop`,
    "index.html?signed=1&meetings=0",
    {
      stub: {
        label: "main",
        answers: {
          get_settings: { onboardingDone: true, tourState: "done", myLang: "en", targetLang: "de", barOpacity: 85 },
          get_state: { status: "idle" },
          vbcable_status: true,
          get_original_mode: { hearOriginal: false, originalBed: true, originalBedLevel: 0.6 },
          "window:setOpacity": { __error: "no window opacity" },
        },
      },
      init: `addEventListener("DOMContentLoaded", () => (document.documentElement.style.background = "${colour}"));`,
      viewport: { width: 900, height: 900 },
    },
    "[data-primary]:not([disabled])",
    [
      ["[data-island]", "[data-view-main]"],
      ["[data-view-main] [data-tour=monitor]", "[data-hear-card] [role=radiogroup]", "right"],
      ["[data-ctx=voice]", "[data-lang-view=voice] [role=radiogroup]"],
    ],
  ]),
  [
    "the sign-in window",
    "login.html",
    { stub: { label: "login" }, viewport: { width: 420, height: 560 } },
    "[data-signin]",
  ],
  ...[1, 2, 3, 4].map((step): Case => [
    `the first-run setup, step ${step}`,
    `login.html?phase=onboarding:${step}`,
    {
      stub: { label: "login", answers: { get_settings: { onboardingDone: false, myLang: "en", targetLang: "de" } } },
      viewport: { width: 600, height: 720 },
    },
    `[data-setup][data-step="${step}"]`,
  ]),
  ["the settings", "settings.html", { stub: { label: "settings" } }, "[data-server-url]"],
  // The room entry, with its language fields shown.
  [
    "the rooms",
    "sala.html",
    { stub: { label: "sala" } },
    "[data-sala-langs] button",
    [["[data-sala-langs] button", "[data-lang-field]"]],
  ],
  ["the agenda", "agenda.html", { stub: { label: "agenda" } }, "#root > *"],
  ["the captions", "captions.html", { stub: { label: "captions" } }, "#root > *"],
];

describe("accessibility", () => {
  it.each(cases)(
    "%s: no critical or serious violation, no small reading text",
    async (_name, path, opts, ready, steps = []) => {
      const page = await h.open(path, opts);
      await page.waitForSelector(ready);
      await settled(page);
      const found = [...(await violations(page)), ...(await smallText(page))];
      for (const [click, shown, button] of steps) {
        if (click === "[data-island]") await page.locator(click).click({ position: { x: 8, y: 18 } });
        else await page.click(click, { button });
        await page.waitForSelector(shown);
        await settled(page);
        found.push(...[...(await violations(page)), ...(await smallText(page))].map((v) => `after ${click}: ${v}`));
      }
      expect(found).toEqual([]);
      await page.context().close();
    },
  );
});
