// Each page of the application renders in Chromium with the stub bridge.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

describe("pages", () => {
  it.each([
    ["index.html", "main", null, "Velmora"],
    ["login.html", "login", "login", "Velmora"],
    // The settings application titles its window in the interface language.
    ["settings.html", "settings", "settings", "Settings — Velmora"],
    ["sala.html", "sala", "sala", "Sala — Velmora"],
    ["agenda.html", "agenda", "agenda", "Agenda — Velmora"],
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
