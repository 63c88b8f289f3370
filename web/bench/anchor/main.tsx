// The anchor page: the least a page of the same stack (React, its DOM renderer,
// Tailwind and the heading face) costs in the same web views. The benchmarks
// set the application's pages beside it. It shows what the native side sends
// as captions ("vt://event": partial texts, then the finished sentence with its
// translation), newest first, and nothing else.
import "./anchor.css";
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

type CaptionEvent = { type: string; text?: string; seq?: number; src?: string; dst?: string };
type Pair = { seq: number; src: string; dst: string };
type Shell = {
  listen(event: string, handler: (ev: { payload: { event?: CaptionEvent } }) => void): Promise<() => void>;
};

const SHOWN = 3;

function Captions() {
  const [pairs, setPairs] = useState<Pair[]>([]);
  const [live, setLive] = useState("");
  // The anchor program learns through the title that the page has rendered.
  useEffect(() => {
    document.title = "Anchor ready";
  }, []);
  useEffect(() => {
    const shell = (window as unknown as { __VELMORA__?: Shell }).__VELMORA__;
    if (!shell) return;
    let off: (() => void) | null = null;
    let gone = false;
    void shell
      .listen("vt://event", ({ payload }) => {
        const e = payload.event;
        if (e?.type === "partial") setLive(e.text ?? "");
        else if (e?.type === "sentence") {
          setLive("");
          setPairs((p) => [{ seq: e.seq ?? 0, src: e.src ?? "", dst: e.dst ?? "" }, ...p].slice(0, SHOWN));
        }
      })
      .then((u) => (gone ? u() : (off = u)));
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  return (
    <main className="flex min-h-full items-start justify-center pt-8">
      <div data-anchor="" className="w-max max-w-[520px] rounded-[32px] bg-black px-4 py-2 text-white shadow-lg">
        <h1 className="font-head text-sm font-semibold">Captions</h1>
        {live ? <p className="text-xs text-white/60 italic">{live}…</p> : null}
        {pairs.map((p) => (
          <div key={p.seq} className="py-1">
            <p className="text-sm">{p.dst}</p>
            <p className="text-xs text-white/60">{p.src}</p>
          </div>
        ))}
      </div>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Captions />
  </StrictMode>,
);
