// The tour's tip: a card under the island that points at the step's control,
// with the step's texts, its count, "Skip tutorial" and "Next" (or "Done").
import { useLayoutEffect, useRef, useState } from "react";
import { uiText } from "../../platform/i18n/locale";
import { keepFromBar } from "../../ui/bar/CardHeader";
import { tipPlacement, type TourStep } from "./steps";
import { aroundName, stepTexts } from "./stepTexts";
import type { IslandTour } from "./useIslandTour";

export const ANCHOR_RETRY_MS = 800;

export function TourTip({ tour, step, name }: { tour: IslandTour; step: TourStep; name: string }) {
  const row = useRef<HTMLDivElement>(null);
  const done = useRef<HTMLButtonElement>(null);
  const [place, setPlace] = useState<{ left: number; arrow: number } | null>(null);
  const { next, noteShown } = tour;
  useLayoutEffect(() => {
    setPlace(null);
    let timer: ReturnType<typeof setTimeout> | null = null;
    const locate = (retry: boolean) => {
      const el = row.current;
      const anchor = document.querySelector(`[data-tour="${step.anchor}"]`);
      const box = anchor?.getBoundingClientRect();
      if (!el || !box || box.width === 0) {
        // A control that is not there now: look again once, then go on without it.
        if (retry) timer = setTimeout(() => locate(false), ANCHOR_RETRY_MS);
        else next();
        return;
      }
      const r = el.getBoundingClientRect();
      const drawScale = el.offsetWidth ? r.width / el.offsetWidth : 1;
      setPlace(tipPlacement((box.left + box.width / 2 - r.left) / drawScale));
      noteShown();
    };
    locate(true);
    // The island springs to its new size after the tour opens it: the tip follows its control.
    const island = document.querySelector("[data-island-shape]");
    const follow = new ResizeObserver(() => {
      const el = row.current;
      const box = document.querySelector(`[data-tour="${step.anchor}"]`)?.getBoundingClientRect();
      if (!el || !box || box.width === 0) return;
      const r = el.getBoundingClientRect();
      const drawScale = el.offsetWidth ? r.width / el.offsetWidth : 1;
      setPlace(tipPlacement((box.left + box.width / 2 - r.left) / drawScale));
    });
    if (island) follow.observe(island);
    return () => {
      follow.disconnect();
      if (timer) clearTimeout(timer);
    };
  }, [step.id, step.anchor, next, noteShown]);
  useLayoutEffect(() => {
    if (place) done.current?.focus({ preventScroll: true });
  }, [place, step.id]);
  const last = tour.n === tour.total;
  const { title, text } = stepTexts(step, name);
  const count = uiText("tour.count", { n: tour.n, total: tour.total });
  return (
    <div ref={row} dir="ltr" className="relative w-[660px] pt-3" style={{ visibility: place ? "visible" : "hidden" }}>
      <div
        role="dialog"
        aria-label={count}
        data-hit=""
        data-tour-tip={step.id}
        {...keepFromBar}
        className="relative w-[340px] rounded-[16px] bg-white p-3 text-[#111] shadow-[0_8px_30px_rgba(0,0,0,0.35)]"
        style={{ marginInlineStart: place?.left ?? 0 }}
      >
        {/* The arrow stands out of the card: it reports its own box, or a window cut to the
            reported boxes (no compositing manager) would cut it off. */}
        <span
          aria-hidden
          data-hit=""
          className="absolute -top-1.5 size-3 rotate-45 bg-white"
          style={{ left: place?.arrow ?? 0 }}
        />
        <div dir="auto" className="flex flex-col gap-1">
          <p className="text-[13px] font-semibold">{title}</p>
          <p className={`text-caption ${step.reason ? "text-[#555]" : "text-[#333]"}`}>
            {aroundName(text, name).map((part, i) => (i % 2 ? <b key={i}>{part}</b> : part))}
          </p>
        </div>
        <div dir="auto" className="mt-2 flex items-center gap-2 text-caption">
          <span className="flex-1 text-[#555]">{count}</span>
          {!last ? (
            <button
              type="button"
              data-tour-skip=""
              onClick={tour.finish}
              className="rounded-full px-2 py-1 text-[#333] hover:bg-black/5"
            >
              {uiText("tour.skip")}
            </button>
          ) : null}
          <button
            ref={done}
            type="button"
            data-tour-next=""
            onClick={tour.next}
            className="rounded-full bg-[#111] px-3 py-1 font-semibold text-white"
          >
            {uiText(last ? "tour.done" : "tour.next")}
          </button>
        </div>
      </div>
    </div>
  );
}
