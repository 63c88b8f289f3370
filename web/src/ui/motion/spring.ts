// A damped spring drawn by the web view's own animation engine: the curve is
// solved here once per change and handed over as keyframes, so no script runs
// per frame. A new target takes over a running spring from where it is, with
// its speed.

/** Duration and bounce as the island uses them (a settle time, and 0 for no overshoot up to 1). */
export interface SpringOptions {
  duration: number; // seconds
  bounce: number;
}

/** One dimension of a spring: where it started, where it goes, how fast it started. */
interface Motion {
  from: number;
  to: number;
  velocity: number; // per second
}

/** Settled within this share of the distance at `duration` (the curve's end is then drawn as a jump of less than it). */
const SETTLED = 1e-3;

export function springCurve({ duration, bounce }: SpringOptions) {
  const zeta = Math.min(0.99, Math.max(0.05, 1 - bounce));
  const omega = Math.log(1 / SETTLED) / (zeta * duration);
  const damped = omega * Math.sqrt(1 - zeta * zeta);
  const decay = zeta * omega;
  /** Position and speed at `t` seconds. */
  return (m: Motion, t: number): { x: number; v: number } => {
    const d0 = m.from - m.to;
    const b = (m.velocity + decay * d0) / damped;
    const e = Math.exp(-decay * t);
    const c = Math.cos(damped * t);
    const s = Math.sin(damped * t);
    const x = m.to + e * (d0 * c + b * s);
    const v = e * (-decay * (d0 * c + b * s) + (-d0 * damped * s + b * damped * c));
    return { x, v };
  };
}

type Size = { width: number; height: number };

/** Frames a second of the keyframes handed to the engine (it interpolates between them). */
const KEYFRAMES_PER_S = 60;

/**
 * Springs an element's width and height to their targets. `to` starts a new
 * spring (from where a running one is, with its speed); `jump` sets the size at
 * once; `stop` ends a running spring at its target.
 */
export class SizeSpring {
  private readonly curve: ReturnType<typeof springCurve>;
  private running: { w: Motion; h: Motion; start: number; anim: Animation | null } | null = null;
  private current: Size | null = null;

  constructor(
    private readonly el: HTMLElement,
    private readonly options: SpringOptions,
  ) {
    this.curve = springCurve(options);
  }

  /** Whether a spring is on its way. */
  get moving(): boolean {
    return this.running !== null;
  }

  jump(size: Size): void {
    this.stop();
    this.current = size;
    this.el.style.width = `${size.width}px`;
    this.el.style.height = `${size.height}px`;
  }

  to(size: Size): void {
    if (!this.current || typeof this.el.animate !== "function") return this.jump(size);
    const now = performance.now();
    let from = { x: this.current.width, v: 0 };
    let fromH = { x: this.current.height, v: 0 };
    if (this.running) {
      const t = (now - this.running.start) / 1000;
      from = this.curve(this.running.w, t);
      fromH = this.curve(this.running.h, t);
    }
    this.running?.anim?.cancel();
    const w: Motion = { from: from.x, to: size.width, velocity: from.v };
    const h: Motion = { from: fromH.x, to: size.height, velocity: fromH.v };
    const frames: Keyframe[] = [];
    const n = Math.max(2, Math.round(this.options.duration * KEYFRAMES_PER_S));
    for (let i = 0; i <= n; i++) {
      const t = (i / n) * this.options.duration;
      const last = i === n;
      frames.push({
        width: `${last ? w.to : this.curve(w, t).x}px`,
        height: `${last ? h.to : this.curve(h, t).x}px`,
      });
    }
    // The resting size is the element's own style; the animation only draws the way there.
    this.el.style.width = `${size.width}px`;
    this.el.style.height = `${size.height}px`;
    this.current = size;
    const anim = this.el.animate(frames, { duration: this.options.duration * 1000, easing: "linear" });
    const run = { w, h, start: now, anim };
    this.running = run;
    anim.onfinish = () => {
      if (this.running === run) this.running = null;
    };
  }

  stop(): void {
    this.running?.anim?.cancel();
    this.running = null;
  }
}
