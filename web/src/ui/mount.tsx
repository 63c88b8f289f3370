// What every page entry does last: load the style sheet and the texts of the
// page's locale, then render its application component into #root in strict mode.
import "./theme/app.css";
import { options } from "preact";
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { inShell } from "../platform/bridge";
import { installDragRegions } from "../platform/window";
import { loadStartTexts } from "../platform/i18n/start";

// The renderer runs a commit's effects after the next frame by default (or
// after 35 ms, since a hidden window draws no frames, and then its timers may
// be slowed down); a page under a paused test clock neither draws nor fires
// timers. The effects run instead in a task of their own right after the
// commit's, as React's scheduler runs them.
const effects = new MessageChannel();
let pending: (() => void)[] = [];
effects.port1.onmessage = () => {
  const run = pending;
  pending = [];
  for (const f of run) f();
};
options.requestAnimationFrame = (f: () => void) => {
  if (pending.push(f) === 1) effects.port2.postMessage(null);
};

// The test build hands the renderer to a developer-tools hook when a page
// has one (web/bench/renders.bench.ts counts renders through it).
if (import.meta.env.MODE === "gallery") void import("preact/devtools");

export function mount(app: ReactNode): void {
  const el = document.getElementById("root");
  if (!el) throw new Error("the page has no #root element");
  if (inShell) installDragRegions();
  const root = createRoot(el);
  void loadStartTexts().then(() => root.render(<StrictMode>{app}</StrictMode>));
}
