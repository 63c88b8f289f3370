// Opens the built pages (the test build in .test-dist) in Debian's Chromium
// through playwright-core, served from a loopback HTTP server so that module
// scripts load as they do from the application's scheme.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";
import { launchOptions } from "./chromium";

const distDir = resolve(import.meta.dirname, "../../../.test-dist");
// The shared fake of the native side as a classic script (its exports made
// plain declarations), then the installer.
const stubScript = [
  readFileSync(resolve(import.meta.dirname, "../../support/fake-shell.js"), "utf8").replace(/^export /gm, ""),
  readFileSync(resolve(import.meta.dirname, "stub-bridge.js"), "utf8"),
].join("\n");

const types: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".mp4": "video/mp4",
};

export type StubConfig = {
  inShell?: boolean;
  label?: string;
  answers?: Record<string, unknown>;
  /** What the shell said of the screen's compositing manager (null: nothing yet). */
  composited?: boolean | null;
};

export type OpenOptions = {
  stub?: StubConfig;
  /** A script run after the stub is installed and before the page's own (answers that are functions). */
  init?: string;
  /** Runs on the new page before it loads (network routes, the page clock). */
  prepare?: (page: Page) => Promise<void>;
  /** Installs Playwright's fake clock before the page loads: timers run only when the test moves time. */
  clock?: boolean;
  reducedMotion?: "reduce" | "no-preference";
  locale?: string;
  viewport?: { width: number; height: number };
};

export class Harness {
  private server?: Server;
  private browser?: Browser;
  private contexts: BrowserContext[] = [];
  base = "";
  /** Uncaught errors and console errors of every page, for the tests to check. */
  errors: string[] = [];

  async start(): Promise<void> {
    if (!existsSync(join(distDir, "index.html")))
      throw new Error(`no test build in ${distDir}: run npm run build:test`);
    this.server = createServer(async (req, res) => {
      const url = new URL(req.url ?? "/", "http://localhost");
      // The application's scheme has no favicon either; answering "none" keeps
      // the console free of a 404 that no page asked for.
      if (url.pathname === "/favicon.ico") return void res.writeHead(204).end();
      const path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, "");
      const file = join(distDir, path === "/" ? "index.html" : path);
      try {
        const body = await readFile(file);
        res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
        res.end(body);
      } catch {
        res.writeHead(404).end();
      }
    });
    await new Promise<void>((ok) => this.server!.listen(0, "127.0.0.1", ok));
    this.base = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    // The run's browser (support/browser-server.ts), or one of its own when the
    // file runs without that set-up.
    const endpoint = inject("browserEndpoint");
    this.browser = endpoint ? await chromium.connect(endpoint) : await chromium.launch(launchOptions);
  }

  async open(path: string, opts: OpenOptions = {}): Promise<Page> {
    const context = await this.browser!.newContext({
      reducedMotion: opts.reducedMotion ?? "no-preference",
      locale: opts.locale ?? "en-US",
      viewport: opts.viewport ?? { width: 800, height: 600 },
    });
    this.contexts.push(context);
    const stub = opts.stub ?? {};
    await context.addInitScript({ content: `window.__stubConfig = ${JSON.stringify(stub)};` });
    await context.addInitScript({ content: stubScript });
    if (opts.init) await context.addInitScript({ content: opts.init });
    const page = await context.newPage();
    if (opts.clock) await page.clock.install();
    page.on("pageerror", (e) => this.errors.push(`${path}: ${e.message}`));
    page.on("console", (m) => {
      if (m.type() === "error") this.errors.push(`${path}: ${m.text()}`);
    });
    if (opts.prepare) await opts.prepare(page);
    await page.goto(`${this.base}/${path}`);
    return page;
  }

  async stop(): Promise<void> {
    for (const c of this.contexts) await c.close();
    await this.browser?.close();
    await new Promise<void>((ok) => (this.server ? this.server.close(() => ok()) : ok()));
  }
}
