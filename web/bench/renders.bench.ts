// What renders again when a caption arrives, in the bar page and the captions
// window, and what the status poll renders while translating with nothing said
// (the level and counters move on every answer): a hook in the place of the
// renderer's developer tools counts the components that rendered, and the bench
// prints them by name for a stream of captions (four growing partials, then the
// sentence). React finds the hook and reports its commits to the counter. Build
// the pages with their names kept first:
//   npx vite build --mode gallery --minify false --outDir .test-dist
//   npx vitest run --config vitest.bench.config.ts bench/renders.bench.ts
import { afterAll, beforeAll, it } from "vitest";
import type { Page } from "playwright-core";
import { Harness } from "../tests/browser/support/harness";
import { barAnswers } from "./barStub";
import type { Stub } from "../tests/browser/support/bar";

const h = new Harness();
beforeAll(() => h.start());
afterAll(() => h.stop());

const CAPTIONS = Number(process.env.BENCH_CAPTIONS ?? 50);

// Installed before the page's scripts: React finds the hook and reports every commit.
// A fiber did work in a commit when it is new or carries React's
// "performed work" flag on a copy made for this commit; a subtree whose child
// list is the previous one's was not visited.
const counter = `
(() => {
  const counts = new Map();
  const nameOf = (f) => {
    const t = f.type;
    if (!t || typeof t === "string") return null;
    // A memo's own fiber: the component inside it is counted on its own fiber (or, for a plain memo, here).
    if (f.tag === 14) return null;
    if (f.tag === 15) return t.displayName || t.name || null;
    if (f.tag === 11) return t.displayName || t.render?.name || "forwardRef";
    if (f.tag === 10 || f.tag === 9) return null;
    return t.displayName || t.name || null;
  };
  const walk = (next, prev) => {
    const name = nameOf(next);
    if (name && (prev === null || (next !== prev && (next.flags & 1) === 1))) counts.set(name, (counts.get(name) || 0) + 1);
    if (prev && next.child === prev.child) return;
    for (let c = next.child; c; c = c.sibling) walk(c, c.alternate && c.alternate !== c ? c.alternate : null);
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(r) { const id = this.renderers.size + 1; this.renderers.set(id, r); return id; },
    onScheduleFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      const cur = root.current;
      walk(cur, cur.alternate);
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
  window.__renders = { take() { const o = Object.fromEntries(counts); counts.clear(); return o; } };
})();
`;

async function stream(page: Page, n: number, direction: string) {
  await page.evaluate(
    async ({ n, direction }) => {
      const s = (window as unknown as { __stub: Stub }).__stub;
      for (let i = 1; i <= n; i++) {
        const seq = Math.ceil(i / 5);
        const event =
          i % 5 === 0
            ? { type: "sentence", seq, src: `frase número ${seq} do teste`, dst: `test sentence number ${seq}` }
            : { type: "partial", text: `frase número ${seq} do te`.slice(0, 8 + (i % 5) * 4) };
        s.fire("vt://event", { direction, event });
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    { n, direction },
  );
}

const take = (page: Page) =>
  page.evaluate(() => (window as unknown as { __renders: { take(): Record<string, number> } }).__renders.take());

/** The renders while the captions stream, beside those of as long a time with nothing arriving. */
async function report(what: string, page: Page, n: number) {
  await take(page);
  await page.waitForTimeout(n * 100);
  const quiet = await take(page);
  await stream(page, n, "out");
  const counts = await take(page);
  const rows = Object.entries(counts).sort((a, b) => b[1] - a[1]);
  const total = rows.reduce((s, [, c]) => s + c, 0);
  const quietTotal = Object.values(quiet).reduce((s, c) => s + c, 0);
  console.log(
    `${what}: ${n} captions, ${total} component renders (${(total / n).toFixed(1)} a caption); ` +
      `${quietTotal} in as long with none\n` +
      rows
        .map(([name, c]) => `  ${String(c).padStart(5)}  ${String(quiet[name] ?? 0).padStart(5)}  ${name}`)
        .join("\n"),
  );
}

const answers = barAnswers("running");

it("renders a caption causes", async () => {
  const bar = await h.open("index.html?signed=1", {
    stub: { label: "main", answers },
    viewport: { width: 760, height: 500 },
    init: counter,
  });
  await bar.waitForSelector("[data-primary]:not([disabled])");
  await bar.evaluate(() => {
    const s = (window as unknown as { __stub: Stub }).__stub;
    s.fire("vt://state", { status: "running" });
    s.fire("vt://session", { direction: "out", state: "ready", src: "pt", dst: "en", server: {} });
  });
  await bar.waitForTimeout(1000);
  await report("bar, translating", bar, CAPTIONS);

  // The language chip of the compact form opens the island and its card, which stays open meanwhile.
  await bar.click("[data-compact] [data-pop-trigger][aria-expanded]:not([data-profile-open])");
  await bar.waitForSelector("[data-card=lang] [data-lang-card]");
  await bar.waitForTimeout(1000);
  const asked = () =>
    bar.evaluate(() => {
      const s = (window as unknown as { __stub: Stub & { calls: { cmd?: string }[]; windowOps: unknown[] } }).__stub;
      return { commands: s.calls.filter((c) => c.cmd).length, windowOps: s.windowOps.length };
    });
  const before = await asked();
  await report("bar, language card open", bar, CAPTIONS);
  const after = await asked();
  console.log(
    `  the page asked the native side ${after.commands - before.commands} commands and ` +
      `${after.windowOps - before.windowOps} window operations meanwhile`,
  );
  for (let i = 0; i < 2; i++) {
    await bar.evaluate(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await bar.waitForTimeout(300);
  }

  // The status as a live run answers it: the level and the seconds sent move on every poll.
  await bar.evaluate(() => {
    const s = (window as unknown as { __stub: Stub }).__stub;
    let n = 0;
    s.answers.get_state = () => {
      n += 1;
      const db = -32 + 10 * Math.sin(n * 0.7);
      return {
        status: "running",
        micDb: db,
        micPeakDb: db + 6,
        micLevel: 10 ** (db / 20),
        micVoice: true,
        outSentS: n * 0.3,
      };
    };
  });
  // What the last captions left to settle (the live line closing, the quietness the first answer brings) first.
  await bar.waitForTimeout(2000);
  await take(bar);
  await bar.waitForTimeout(CAPTIONS * 100);
  const polled = Object.entries(await take(bar)).sort((a, b) => b[1] - a[1]);
  console.log(
    `bar, translating, status poll only: ${polled.reduce((s, [, c]) => s + c, 0)} component renders in ` +
      `${CAPTIONS / 10} s (a poll every 300 ms)\n` +
      polled.map(([name, c]) => `  ${String(c).padStart(5)}  ${name}`).join("\n"),
  );

  const captions = await h.open("captions.html", {
    stub: { label: "captions", answers: { get_settings: { uiLocale: "en-US", captionMode: "free" }, kv_get: null } },
    viewport: { width: 420, height: 420 },
    init: counter,
  });
  await captions.waitForSelector("[data-captions=free]");
  await captions.evaluate(() => {
    const s = (window as unknown as { __stub: Stub }).__stub;
    s.fire("vt://session", { direction: "out", state: "ready", src: "pt", dst: "en", server: {} });
  });
  await captions.waitForTimeout(500);
  await report("captions window", captions, CAPTIONS);
});
