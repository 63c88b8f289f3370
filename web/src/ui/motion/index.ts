// Motion of the views, drawn cheaply: springs and entering/leaving handed to
// the web view's animation engine as keyframes, the sound wave on one clock at
// a modest frame rate, and the system's reduced-motion preference.
export { useReducedMotion, prefersReducedMotion } from "./reducedMotion";
export { SizeSpring, springCurve, type SpringOptions } from "./spring";
export { Presence, usePresence } from "./Presence";
export { useEnterLeave, type EnterLeave } from "./enterLeave";
export { animateWave, waveScale, easeInOut, WAVE_CYCLE_MS, WAVE_FRAME_MS } from "./wave";
export { SlideIn } from "./slideIn";
