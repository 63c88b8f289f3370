// The shared settings store and engine hook in Chromium, against the stub
// bridge. The stub stands in for the native side of each window; where the
// native side would broadcast to every window, the test delivers the event.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

type Call = { cmd?: string; args?: Record<string, unknown>; listen?: string };

const stored = {
  serverUrl: "wss://x.test/ws",
  myLang: "pt",
  targetLang: "en",
  barOpacity: 85,
  captionMode: "island",
  uiLocale: "",
};

const calls = (p: Page) => p.evaluate(() => (window as unknown as { __stub: { calls: Call[] } }).__stub.calls);
const shown = async (p: Page) => JSON.parse((await p.textContent("[data-settings]")) ?? "{}");

async function probe(label: string, answers: Record<string, unknown> = {}): Promise<Page> {
  const page = await h.open("tests/gallery/probe.html", {
    stub: { label, answers: { get_settings: stored, check_devices: [], get_state: { status: "idle" }, ...answers } },
  });
  await page.waitForSelector('[data-settings][data-loaded="true"]');
  await page.waitForFunction(
    () =>
      (window as unknown as { __stub: { listenerCount(e: string): number } }).__stub.listenerCount("vt://settings") > 0,
  );
  return page;
}

describe("settings across windows", () => {
  it("an edit in one window reaches the other through vt://settings", async () => {
    const bar = await probe("main");
    const settings = await probe("settings");
    await settings.evaluate(() => window.__probe!.update({ targetLang: "fr" }));
    await settings.waitForFunction(() =>
      (window as unknown as { __stub: { calls: Call[] } }).__stub.calls.some((c) => c.cmd === "save_settings_patch"),
    );
    const patch = (await calls(settings)).find((c) => c.cmd === "save_settings_patch")!.args!.patch;
    expect(patch).toEqual({ targetLang: "fr" });
    // The native side stores the patch and broadcasts the stored record to every window.
    const after = { ...stored, ...(patch as object) };
    await bar.evaluate(
      (s) => (window as unknown as { __stub: { fire(e: string, p: unknown): void } }).__stub.fire("vt://settings", s),
      after,
    );
    await bar.waitForFunction(
      () => JSON.parse(document.querySelector("[data-settings]")!.textContent!).targetLang === "fr",
    );
    expect((await shown(bar)).myLang).toBe("pt");
  });

  it("two updates 100 ms apart make one save_settings_patch carrying both keys", async () => {
    const page = await probe("settings");
    await page.evaluate(async () => {
      window.__probe!.update({ barOpacity: 60 });
      await new Promise((r) => setTimeout(r, 100));
      window.__probe!.update({ captionMode: "left" });
    });
    const saves = () =>
      page.waitForFunction(
        (n) =>
          (window as unknown as { __stub: { calls: Call[] } }).__stub.calls.filter(
            (c) => c.cmd === "save_settings_patch",
          ).length >= n,
        1,
      );
    await saves();
    // A later edit gets a save of its own: nothing else was sent in between.
    await page.evaluate(() => window.__probe!.update({ targetLang: "de" }));
    await page.waitForFunction(
      () =>
        (window as unknown as { __stub: { calls: Call[] } }).__stub.calls.filter((c) => c.cmd === "save_settings_patch")
          .length >= 2,
    );
    const sent = (await calls(page)).filter((c) => c.cmd === "save_settings_patch").map((c) => c.args!.patch);
    expect(sent).toEqual([{ barOpacity: 60, captionMode: "left" }, { targetLang: "de" }]);
  });

  it("a refused save puts the stored value back and says why", async () => {
    const page = await probe("settings", { save_settings_patch: { __error: "patch must be an object" } });
    h.errors.length = 0;
    await page.evaluate(() => window.__probe!.update({ barOpacity: 40 }));
    await page.waitForFunction(
      () => document.querySelector("[data-save-error]")!.textContent === "patch must be an object",
    );
    expect((await shown(page)).barOpacity).toBe(85);
    expect(h.errors.some((e) => e.includes("save_settings_patch"))).toBe(true);
  });
});

describe("engine picture", () => {
  it("starting → running → error gives the right last-error text", async () => {
    const page = await probe("main");
    await page.waitForFunction(
      () =>
        (window as unknown as { __stub: { listenerCount(e: string): number } }).__stub.listenerCount("vt://state") > 0,
    );
    const fire = (p: unknown) =>
      page.evaluate(
        (s) => (window as unknown as { __stub: { fire(e: string, p: unknown): void } }).__stub.fire("vt://state", s),
        p,
      );
    await fire({ status: "starting" });
    await page.waitForFunction(() => document.querySelector("[data-engine-status]")!.textContent === "starting");
    await fire({ status: "running" });
    await page.waitForFunction(() => document.querySelector("[data-engine-status]")!.textContent === "running");
    expect(await page.textContent("[data-last-error]")).toBe("");
    await fire({ status: "error", errorCode: "no_server", error: "ticket: 503" });
    await page.waitForFunction(() => document.querySelector("[data-engine-status]")!.textContent === "error");
    expect(await page.textContent("[data-last-error]")).toBe(
      "No translation server available right now. Try again in a moment.",
    );
  });

  it("a refused start shows the native text as the last error", async () => {
    const page = await probe("main", { start_translation: { __error: "sem microfone" } });
    await page.evaluate(() => window.__probe!.start());
    await page.waitForFunction(() => document.querySelector("[data-last-error]")!.textContent === "sem microfone");
  });
});

describe("language picker", () => {
  it("searches, picks, remembers the pick and draws the flags", async () => {
    h.errors.length = 0;
    const page = await h.open("tests/gallery/probe.html?view=lang", {
      stub: { label: "main", answers: { get_state: { status: "idle" } } },
    });
    await page.waitForSelector("[data-lang-list]");
    await page.fill('input[type="search"]', "deutsch");
    await page.waitForFunction(() => document.querySelectorAll("[data-lang-option]").length === 1);
    await page.click('[data-lang-option="de"]');
    await page.waitForFunction(() => document.querySelector("[data-picked]")!.textContent === "de");
    expect(await page.evaluate(() => localStorage.getItem("vt-lang-recent"))).toBe('["de"]');
    await page.fill('input[type="search"]', "");
    await page.waitForFunction(() =>
      Array.from(document.querySelectorAll<HTMLImageElement>("[data-lang-list] img[data-flag]")).every(
        (i) => i.complete && i.naturalWidth > 0,
      ),
    );
    const first = await page.$$eval("[data-lang-option]", (els) =>
      els.slice(0, 2).map((e) => (e as HTMLElement).dataset.langOption),
    );
    // The recent section (the pick) comes before every language by name, Arabic first in English.
    expect(first).toEqual(["de", "ar"]);
    expect(h.errors).toEqual([]);
  });
});
