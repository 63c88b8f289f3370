// An element's entering and leaving animations, drawn by the web view's own
// animation engine; under `Presence` the leaving one plays before the element goes.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { usePresence } from "./Presence";
import { useReducedMotion } from "./reducedMotion";

export interface EnterLeave {
  /** The state the element enters from and leaves to, and the one it rests in. */
  hidden: Keyframe;
  shown: Keyframe;
  /** The state it leaves to, when not `hidden`. */
  leaveTo?: Keyframe;
  enterMs: number;
  leaveMs: number;
  /** Under reduced motion: fades only, with these durations. */
  reduced: { enterMs: number; leaveMs: number };
}

const FADE_OUT: Keyframe = { opacity: 0 };
const FADE_IN: Keyframe = { opacity: 1 };

export function useEnterLeave(ref: RefObject<HTMLElement | null>, spec: EnterLeave): void {
  const { leaving, done } = usePresence();
  const reduce = useReducedMotion();
  const specRef = useRef(spec);
  specRef.current = spec;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof el.animate !== "function") return;
    const s = specRef.current;
    el.animate(reduce ? [FADE_OUT, FADE_IN] : [s.hidden, s.shown], {
      duration: reduce ? s.reduced.enterMs : s.enterMs,
      easing: "ease-out",
    });
    // Entering plays once, when the element first shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- not again when the motion preference changes
  }, [ref]);
  useLayoutEffect(() => {
    if (!leaving) return;
    const el = ref.current;
    if (!el || typeof el.animate !== "function") return done();
    const s = specRef.current;
    const anim = el.animate(reduce ? [FADE_IN, FADE_OUT] : [s.shown, s.leaveTo ?? s.hidden], {
      duration: reduce ? s.reduced.leaveMs : s.leaveMs,
      easing: "ease-in",
      fill: "forwards",
    });
    anim.onfinish = done;
    return () => anim.cancel();
  }, [leaving, reduce, done, ref]);
}
