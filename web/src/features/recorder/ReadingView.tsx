// The reading script in a three-line box: the words read so far light up as
// the follower moves, and the box scrolls so that the line being read stays
// the second one visible.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { readingUnits, type ReadingFollower } from "./follower";

/** Which visible line the box starts at: the reading line second, never past the last three. */
export function scrollLine(line: number, lastLine: number): number {
  return Math.max(0, Math.min(line - 1, lastLine - 2));
}

/** The line of each unit, from their tops (2 px apart or less is one line). */
export function linesOf(tops: readonly number[]): number[] {
  const out: number[] = [];
  let line = 0;
  let top: number | null = null;
  for (const t of tops) {
    if (top !== null && Math.abs(t - top) > 2) line += 1;
    if (top === null || Math.abs(t - top) > 2) top = t;
    out.push(line);
  }
  return out;
}

export function ReadingView({
  text,
  lang,
  dir,
  follower,
  live,
  label,
}: {
  text: string;
  lang: string;
  dir?: "ltr" | "rtl";
  follower: ReadingFollower | null;
  live: boolean;
  label?: string;
}) {
  const units = useMemo(() => follower?.units ?? readingUnits(text, lang), [follower, text, lang]);
  const box = useRef<HTMLDivElement | null>(null);
  const inner = useRef<HTMLDivElement | null>(null);
  const spans = useRef<(HTMLSpanElement | null)[]>([]);
  const lines = useRef<number[]>([]);
  const lineHeight = useRef(22);
  const shownLit = useRef(0);

  const place = useCallback((lit: number) => {
    const el = inner.current;
    const outer = box.current;
    if (!el || !outer) return;
    const last = lines.current.length ? lines.current[lines.current.length - 1]! : 0;
    const line = lit > 0 ? (lines.current[lit - 1] ?? 0) : 0;
    const offset = scrollLine(line, last);
    el.style.transform = `translateY(${-offset * lineHeight.current}px)`;
    const top = offset > 0 ? "transparent 0, #000 22%" : "#000 0";
    const bottom = offset + 3 <= last ? "#000 86%, transparent 100%" : "#000 100%";
    outer.style.maskImage = `linear-gradient(to bottom, ${top}, ${bottom})`;
  }, []);

  const light = useCallback(
    (lit: number) => {
      const from = Math.min(lit, shownLit.current);
      const to = Math.max(lit, shownLit.current);
      for (let i = from; i < to; i++) {
        const s = spans.current[i];
        if (s) s.dataset.lit = i < lit ? "1" : "";
      }
      shownLit.current = lit;
      place(lit);
    },
    [place],
  );

  // Lines are found again when the box changes size or the fonts arrive.
  useLayoutEffect(() => {
    const measure = () => {
      const tops = spans.current.map((s) => s?.offsetTop ?? 0);
      lines.current = linesOf(tops);
      const h = inner.current ? parseFloat(getComputedStyle(inner.current).lineHeight) : NaN;
      if (Number.isFinite(h) && h > 0) lineHeight.current = h;
      if (box.current) box.current.style.height = `${lineHeight.current * 3}px`;
      place(shownLit.current);
    };
    measure();
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (ro && box.current) ro.observe(box.current);
    void document.fonts?.ready.then(measure);
    return () => ro?.disconnect();
  }, [units, place]);

  useEffect(() => {
    if (!live || !follower) {
      light(0);
      return;
    }
    let frame = 0;
    const tick = () => {
      if (follower.lit !== shownLit.current) light(follower.lit);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [live, follower, light]);

  return (
    <div
      ref={box}
      lang={lang}
      dir={dir}
      aria-label={label}
      data-reading=""
      className="relative overflow-hidden select-text"
      style={{ height: 66 }}
    >
      <div
        ref={inner}
        className="text-[15px] leading-[22px] text-subtle transition-transform duration-500 ease-out motion-reduce:transition-none"
      >
        {units.map((u, i) => (
          <span
            key={i}
            ref={(el) => {
              spans.current[i] = el;
            }}
            className="data-[lit=1]:text-ink"
          >
            {u}
          </span>
        ))}
      </div>
    </div>
  );
}
