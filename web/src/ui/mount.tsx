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
const runEffects = () => {
  const run = pending;
  pending = [];
  for (const f of run) f();
};
effects.port1.onmessage = runEffects;
options.requestAnimationFrame = (f: () => void) => {
  if (pending.push(f) === 1) effects.port2.postMessage(null);
};

// Updates that a user's input causes render before the input event's
// dispatch ends, and their effects run then too, as React runs them: a script
// that types and then submits in one go, a later listener of the same event,
// or the next key (a dialog that moves the focus as it opens) meets the page
// as the input left it. Other updates render together in a microtask. An
// event that the rendering itself fires (a focus moved while it commits)
// waits for it.
let render: (() => void) | null = null;
let rendering = false;
const whole = (f: () => void) => {
  if (rendering) return f();
  rendering = true;
  try {
    f();
  } finally {
    rendering = false;
  }
};
const renderNow = () => {
  const r = render;
  if (!r || rendering) return;
  render = null;
  whole(r);
};
// A listener on the event's target has usually rendered already, in the
// microtask checkpoint that follows it; the effects of that rendering still
// wait for their task, so they run here whether or not a rendering is left.
const renderForInput = () => {
  if (rendering) return;
  renderNow();
  runEffects();
};
options.debounceRendering = (r: () => void) => {
  render = r;
  queueMicrotask(() => {
    if (render === r) renderNow();
  });
};
for (const type of [
  "beforeinput",
  "input",
  "change",
  "click",
  "dblclick",
  "contextmenu",
  "keydown",
  "keyup",
  "submit",
  "reset",
  "pointerdown",
  "pointerup",
  "mousedown",
  "mouseup",
  "focusin",
  "focusout",
  "copy",
  "cut",
  "paste",
  "compositionend",
])
  window.addEventListener(type, renderForInput);

// A field rendered with autoFocus takes the focus once its whole rendering is
// in the page, as React gives it (the browser honours the attribute only for
// the first such field of a page). The renderer's names for a node's element
// and for its commit hook are "__e" and "__c".
type Internals = { __c?: (vnode: unknown, queue: unknown) => void };
const toFocus: HTMLElement[] = [];
const focused = new WeakSet<Element>();
const diffed = options.diffed;
options.diffed = (vnode) => {
  const el = (vnode as unknown as { __e?: unknown }).__e;
  const props = vnode.props as { autoFocus?: unknown };
  if (typeof vnode.type === "string" && props.autoFocus && el instanceof HTMLElement && !focused.has(el)) {
    focused.add(el);
    toFocus.push(el);
  }
  diffed?.(vnode);
};
const committed = (options as Internals).__c;
(options as Internals).__c = (vnode, queue) => {
  committed?.(vnode, queue);
  for (const el of toFocus.splice(0)) if (el.isConnected) el.focus();
};

// The test build hands the renderer to a developer-tools hook when a page
// has one (web/bench/renders.bench.ts counts renders through it).
if (import.meta.env.MODE === "gallery") void import("preact/devtools");

export function mount(app: ReactNode): void {
  const el = document.getElementById("root");
  if (!el) throw new Error("the page has no #root element");
  if (inShell) installDragRegions();
  const root = createRoot(el);
  void loadStartTexts().then(() => whole(() => root.render(<StrictMode>{app}</StrictMode>)));
}
