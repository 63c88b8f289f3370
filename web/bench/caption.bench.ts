// What one caption costs the bar page in Chromium: the page's script, layout
// and style milliseconds per caption (the renderer's own performance metrics)
// while captions stream at 10 a second, translating, the bar as the
// application first shows it (the compact pill holds the captions). With
// BENCH_PROFILE=file it also writes the script's CPU profile over the stream
// and prints the functions that took the most time of their own (build the
// pages with their names kept for that; BENCH_SCRIPT runs a script in the page
// before the captions):
//   npx vite build --mode gallery --minify false --outDir .test-dist).
// Run (after `npm run build:test`):
//   npx vitest run --config vitest.bench.config.ts bench/caption.bench.ts
import { writeFileSync } from "node:fs";
import { afterAll, beforeAll, it } from "vitest";
import type { CDPSession } from "playwright-core";
import { Harness } from "../tests/browser/support/harness";
import { barAnswers, goLive } from "./barStub";
import type { Stub } from "../tests/browser/support/bar";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

const CAPTIONS = Number(process.env.BENCH_CAPTIONS ?? 100);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const answers = barAnswers("running");

const METRICS = ["ScriptDuration", "LayoutDuration", "RecalcStyleDuration", "TaskDuration"] as const;

async function metrics(cdp: CDPSession): Promise<Record<string, number>> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
}

type ProfileNode = {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
  hitCount?: number;
};

/** The functions with the most time of their own, in ms over the stream. */
function selfTimes(profile: { nodes: ProfileNode[]; samples: number[]; timeDeltas: number[] }): string {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map<string, number>();
  profile.samples.forEach((id, i) => {
    const f = byId.get(id)!.callFrame;
    const name = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  return [...self.entries()]
    .filter(([n]) => !n.startsWith("(idle)") && !n.startsWith("(program)"))
    .sort((a, b) => b[1] - a[1])
    .slice(0, 40)
    .map(([n, ms]) => `  ${ms.toFixed(1).padStart(7)} ms  ${n}`)
    .join("\n");
}

// BENCH_ANCHOR=1 measures the anchor page instead (web/bench/anchor, its
// build copied into the test build: cp -r ../build/bench/anchor/web/. .test-dist/).
const ANCHOR = !!process.env.BENCH_ANCHOR;

it(`one caption's work in the ${ANCHOR ? "anchor" : "bar"} page`, async () => {
  const page = await h.open(ANCHOR ? "anchor.html" : "index.html?signed=1", {
    stub: { label: "main", answers },
    viewport: { width: 760, height: 500 },
  });
  if (ANCHOR) await page.waitForFunction(() => document.title === "Anchor ready");
  else {
    await page.waitForSelector("[data-primary]:not([disabled])");
    await goLive(page);
  }
  // A script run in the page first, to see what a way of drawing costs (as bench_shell_bar_cpu's --script).
  if (process.env.BENCH_SCRIPT) await page.evaluate(process.env.BENCH_SCRIPT);
  await page.waitForTimeout(1000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const profile = process.env.BENCH_PROFILE;
  let from = 1;
  for (let round = 1; round <= ROUNDS; round++) {
    if (profile && round === ROUNDS) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
      await cdp.send("Profiler.start");
    }
    const m0 = await metrics(cdp);
    await page.evaluate(
      async ({ from, n }) => {
        const s = (window as unknown as { __stub: Stub }).__stub;
        for (let i = from; i < from + n; i++) {
          const seq = Math.ceil(i / 5);
          const src = `frase número ${seq} do teste que a gente fala agora`;
          const event =
            i % 5 === 0
              ? { type: "sentence", seq, src, dst: `test sentence number ${seq} that we speak now` }
              : { type: "partial", text: src.slice(0, 8 + (i % 5) * 8) };
          s.fire("vt://event", { direction: "out", event });
          await new Promise((r) => setTimeout(r, 100));
        }
      },
      { from, n: CAPTIONS },
    );
    from += CAPTIONS;
    const m1 = await metrics(cdp);
    const per = (k: string) => (((m1[k] ?? 0) - (m0[k] ?? 0)) * 1000) / CAPTIONS;
    console.log(
      `round ${round}: ${CAPTIONS} captions, per caption ` +
        METRICS.map((k) => `${k.replace("Duration", "")} ${per(k).toFixed(2)} ms`).join(", ") +
        `; layouts ${(((m1.LayoutCount ?? 0) - (m0.LayoutCount ?? 0)) / CAPTIONS).toFixed(2)}, ` +
        `style recalcs ${(((m1.RecalcStyleCount ?? 0) - (m0.RecalcStyleCount ?? 0)) / CAPTIONS).toFixed(2)}`,
    );
    if (profile && round === ROUNDS) {
      const { profile: p } = await cdp.send("Profiler.stop");
      writeFileSync(profile, JSON.stringify(p));
      console.log(`the script's own time by function over round ${round}:\n${selfTimes(p as never)}`);
    }
  }
});
