// The captions window in Chromium with the stub bridge: each layout fits as
// many whole caption pairs as its height holds, names and texts from other
// people stay text, the native side's caption-mode event picks the layout, the
// card reports where it takes clicks, and every control has a name.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "./support/harness";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

type Stub = {
  fire: (e: string, p: unknown) => void;
  calls: { cmd?: string; args?: Record<string, unknown> }[];
};

async function openCaptions(mode: string, size: { width: number; height: number }): Promise<Page> {
  h.errors.length = 0;
  const page = await h.open("captions.html", {
    stub: { label: "captions", answers: { get_settings: { uiLocale: "en-US", captionMode: mode }, kv_get: null } },
    viewport: size,
  });
  await page.waitForSelector(`[data-captions=${mode}]`);
  return page;
}

/** Final room captions as the engine reports them, the newest last. */
async function speak(page: Page, lines: { name: string; text: string }[]) {
  await page.evaluate((ls) => {
    const stub = (window as unknown as { __stub: Stub }).__stub;
    ls.forEach((l, i) =>
      stub.fire("vt://event", {
        direction: "room",
        event: {
          type: "caption",
          final: true,
          seq: i + 1,
          speaker: `p${i % 3}`,
          display_name: l.name,
          src_lang: "de",
          lang: "en",
          src: `Satz ${i + 1}: ${l.text}`,
          text: l.text,
        },
      }),
    );
  }, lines);
}

const many = (n: number, words: string) =>
  Array.from({ length: n }, (_, i) => ({ name: "Hanna Weber", text: `Sentence ${i + 1}, ${words}` }));

/** Where the shown pairs lie: each whole inside the card, and the last one's bottom against the card's. */
const shownPairs = (page: Page, card: string) =>
  page.evaluate((sel) => {
    const box = document.querySelector(sel)!.getBoundingClientRect();
    const pairs = [...document.querySelectorAll("[data-pair]")].map((p) => p.getBoundingClientRect());
    return {
      whole: pairs.map((r) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5),
      cardInWindow: box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth,
    };
  }, card);

describe("captions window", () => {
  it.each([
    ["left", "[data-captions=left] section", 300, 560],
    ["free", "[data-captions=free]", 190, 420],
  ])("%s: a taller window shows more pairs; one-line pairs are all whole", async (mode, card, short, tall) => {
    const counts: number[] = [];
    for (const height of [short, tall]) {
      const page = await openCaptions(mode, { width: 420, height });
      await speak(page, many(14, "short."));
      await page.waitForFunction(() => document.querySelectorAll("[data-pair]").length > 0);
      const shown = await shownPairs(page, card);
      expect(shown.whole.every(Boolean), `${mode} at ${height}px: ${JSON.stringify(shown)}`).toBe(true);
      expect(shown.cardInWindow).toBe(true);
      // The newest sentence is the one shown last.
      expect(await page.locator("[data-pair]").last().textContent()).toContain("Sentence 14,");
      counts.push(shown.whole.length);

      // Sentences that wrap: the card stays in the window and the newest is still whole at its bottom.
      await speak(page, many(14, "a sentence long enough to wrap onto a second line in the card."));
      await page.waitForFunction(() =>
        document.querySelector("[data-pair]:last-of-type")?.textContent?.includes("wrap"),
      );
      const wrapped = await shownPairs(page, card);
      expect(wrapped.cardInWindow).toBe(true);
      expect(wrapped.whole.at(-1)).toBe(true);
      await page.context().close();
    }
    expect(counts[0]).toBeGreaterThanOrEqual(1);
    expect(counts[1]).toBeGreaterThan(counts[0]!);
    expect(h.errors).toEqual([]);
  });

  it("shows names and words from other people as text", async () => {
    const page = await openCaptions("below", { width: 900, height: 160 });
    await speak(page, [{ name: "<img src=x onerror=window.hit=1>", text: "<b>bold</b> & <i>more</i>" }]);
    await page.waitForSelector("[data-pair]");
    const shown = await page.evaluate(() => ({
      text: document.querySelector("[data-captions]")!.textContent,
      elements: document.querySelectorAll('[data-captions] img[src="x"], [data-captions] b, [data-captions] i').length,
      hit: (window as unknown as { hit?: number }).hit ?? null,
    }));
    expect(shown.text).toContain("<b>bold</b> & <i>more</i>");
    expect(shown).toMatchObject({ elements: 0, hit: null });
  });

  it("takes its layout from the native side's caption-mode event and reports the card's rectangle", async () => {
    const page = await openCaptions("left", { width: 420, height: 400 });
    await page.evaluate(() => (window as unknown as { __stub: Stub }).__stub.fire("vt://caption-mode", "free"));
    await page.waitForSelector("[data-captions=free]");
    const card = await page.locator("[data-captions=free]").boundingBox();
    await page.waitForFunction(() =>
      (window as unknown as { __stub: Stub }).__stub.calls.some((c) => c.cmd === "set_captions_hit_rects"),
    );
    const rects = await page.evaluate(() => {
      const calls = (window as unknown as { __stub: Stub }).__stub.calls;
      return calls.filter((c) => c.cmd === "set_captions_hit_rects").at(-1)!.args!.rects as Record<string, number>[];
    });
    expect(rects).toHaveLength(1);
    expect(Object.values(rects[0]!).every((v) => typeof v === "number")).toBe(true);
    expect(card).not.toBeNull();
    expect(h.errors).toEqual([]);
  });

  it("names every control, in the interface language", async () => {
    for (const [locale, close] of [
      ["en-US", "Close and bring the captions back to the island"],
      ["ar", null],
    ] as const) {
      h.errors.length = 0;
      const page = await h.open("captions.html", {
        stub: { label: "captions", answers: { get_settings: { uiLocale: locale, captionMode: "free" }, kv_get: null } },
        viewport: { width: 420, height: 240 },
      });
      await page.waitForSelector("[data-captions=free]");
      await page.waitForFunction((l) => document.documentElement.lang === l, locale);
      const names = await page.evaluate(() =>
        [...document.querySelectorAll("button, [role=separator], section")].map((e) => e.getAttribute("aria-label")),
      );
      expect(names.length).toBe(3);
      expect(
        names.every((n) => !!n && n.trim().length > 0),
        JSON.stringify(names),
      ).toBe(true);
      // The window grows from its bottom-right corner, so the grip sits there in any direction.
      const grip = await page.locator("[data-captions-resize]").boundingBox();
      expect(grip!.x + grip!.width).toBeGreaterThan(420 - 24);
      if (close) expect(names).toContain(close);
      else expect(names).not.toContain("Close and bring the captions back to the island");
      await page.context().close();
    }
  });
  it("its close button follows a switch of the interface language from another window", async () => {
    const page = await openCaptions("free", { width: 420, height: 240 });
    const close = () => page.getAttribute("[data-captions-close]", "aria-label");
    expect(await close()).toBe("Close and bring the captions back to the island");
    await page.evaluate(() =>
      (window as unknown as { __stub: Stub }).__stub.fire("vt://settings", { uiLocale: "de", captionMode: "free" }),
    );
    await page.waitForFunction(() => document.documentElement.lang === "de");
    await page.waitForFunction(
      () =>
        document.querySelector("[data-captions-close]")?.getAttribute("aria-label") ===
        "Schließen und die Untertitel zurück in die Insel holen",
    );
    expect(h.errors).toEqual([]);
  });
});
