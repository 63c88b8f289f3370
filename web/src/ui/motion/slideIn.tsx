// A panel that slides in from one side as it first shows, drawn by the web
// view's own animation engine (opacity and a transform: no layout per frame).
import { useLayoutEffect, useRef, type HTMLAttributes } from "react";
import { prefersReducedMotion } from "./reducedMotion";

export const SLIDE_IN_MS = 180;

/**
 * A div that plays once as it mounts: from `from` pixels aside (negative is
 * from the left) and transparent, to where it rests. No motion when `from` is
 * null or the system asks for less motion.
 */
export function SlideIn({ from, ...rest }: { from: number | null } & HTMLAttributes<HTMLDivElement>) {
  const ref = useRef<HTMLDivElement>(null);
  const start = useRef(from);
  useLayoutEffect(() => {
    const el = ref.current;
    const dx = start.current;
    if (dx === null || !el || typeof el.animate !== "function" || prefersReducedMotion()) return;
    el.animate(
      [
        { opacity: 0, transform: `translateX(${dx}px)` },
        { opacity: 1, transform: "none" },
      ],
      {
        duration: SLIDE_IN_MS,
        easing: "ease-out",
      },
    );
  }, []);
  return <div ref={ref} {...rest} />;
}
