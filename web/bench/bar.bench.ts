// The bar page's cost in Chromium with the stub bridge (run after
// `npm run build:test`): CPU of the page while idle and while captions stream
// at 10 messages a second, and the cost of one click-through report round.
// Run: npx vitest run --config vitest.bench.config.ts
import { afterAll, beforeAll, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "../tests/browser/support/harness";
import { barAnswers, goLive } from "./barStub";
import type { Stub } from "../tests/browser/support/bar";
import { collectHitRects, HIT_MARGIN_PX, HIT_SELECTOR } from "../src/features/captions/hitRects";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

const SECONDS = Number(process.env.BENCH_SECONDS ?? 60);
const answers = barAnswers("idle");

async function open(): Promise<Page> {
  const page = await h.open("index.html?signed=1", {
    stub: { label: "main", answers },
    viewport: { width: 760, height: 500 },
    reducedMotion: process.env.BENCH_REDUCED ? "reduce" : "no-preference",
  });
  await page.waitForSelector("[data-primary]:not([disabled])");
  return page;
}

/**
 * Share of one core the page's process spent over the window: the CPU time of
 * the renderer (all its threads), which a busy machine does not inflate the way
 * it inflates the main thread's wall-clock task time.
 */
async function cpuShare(page: Page, seconds: number, during?: () => Promise<void>): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const cpu = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "ProcessTime")!.value;
  };
  const t0 = await cpu();
  const w0 = Date.now();
  if (during) await during();
  else await page.waitForTimeout(seconds * 1000);
  const busy = (await cpu()) - t0;
  return busy / ((Date.now() - w0) / 1000);
}

it("bar page CPU", async () => {
  const idle = await open();
  const idleShare = await cpuShare(idle, SECONDS);
  const live = await open();
  await goLive(live);
  // Running with no captions: what the running state costs by itself (the wave's animation).
  const runningShare = await cpuShare(live, SECONDS);
  const streamShare = await cpuShare(live, SECONDS, () =>
    live.evaluate(async (seconds) => {
      const s = (window as unknown as { __stub: Stub }).__stub;
      for (let i = 1; i <= seconds * 10; i++) {
        const seq = Math.ceil(i / 5);
        const event =
          i % 5 === 0
            ? { type: "sentence", seq, src: `frase número ${seq} do teste`, dst: `test sentence number ${seq}` }
            : { type: "partial", text: `frase número ${seq} do te`.slice(0, 8 + (i % 5) * 4) };
        s.fire("vt://event", { direction: "out", event });
        await new Promise((r) => setTimeout(r, 100));
      }
    }, SECONDS),
  );
  console.log(
    `bar page CPU over ${SECONDS} s (Chromium, stub bridge): idle shown ${(idleShare * 100).toFixed(2)} %, running without captions ${(runningShare * 100).toFixed(2)} %, captions at 10/s ${(streamShare * 100).toFixed(2)} % of a core`,
  );
});

it("one click-through report round", async () => {
  const page = await open();
  await page.locator("[data-island]").click({ position: { x: 8, y: 18 } });
  await page.locator("[data-view-main]").waitFor();
  const perRound = await page.evaluate(
    ([src, selector, margin]) => {
      const collect = new Function("HIT_SELECTOR", "HIT_MARGIN_PX", `return (${src});`)(selector, margin) as (
        root?: ParentNode,
      ) => unknown[];
      const rounds = 20000;
      const t0 = performance.now();
      let n = 0;
      for (let i = 0; i < rounds; i++) n += collect(document).length;
      return { us: ((performance.now() - t0) * 1000) / rounds, rects: n / rounds };
    },
    [collectHitRects.toString(), HIT_SELECTOR, HIT_MARGIN_PX] as const,
  );
  console.log(
    `one click-through round: ${perRound.us.toFixed(2)} µs for ${perRound.rects} rectangles (expanded island, Chromium)`,
  );
});
