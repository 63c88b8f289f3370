import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { useState } from "react";
import {
  Presence,
  SizeSpring,
  animateWave,
  springCurve,
  usePresence,
  waveScale,
  WAVE_FRAME_MS,
} from "../../../src/ui/motion";

describe("the wave's curve", () => {
  // The style-sheet animation it replaces: 1 + level x 1.2 at the start and end
  // of a 0.9 s cycle, 1 + level x 3.2 at half time, each bar 150 ms ahead of the one before.
  it.each<[number, number, number, number]>([
    [0.5, 0, 0, 1.6],
    [0.5, 0, 450, 2.6],
    [0.5, 0, 900, 1.6],
    [0.5, 3, 0, 2.6],
    [1, 1, 300, 4.2],
    [0, 2, 123, 1],
  ])("level %f, bar %i at %i ms scales %f", (level, bar, ms, scale) => {
    expect(waveScale(level, bar, ms)).toBeCloseTo(scale, 3);
  });

  it("eases in and out: a quarter of the way in time is half of the way in height", () => {
    expect(waveScale(1, 0, 225)).toBeCloseTo(1 + 2.2, 2);
    expect(waveScale(1, 0, 100) - waveScale(1, 0, 0)).toBeLessThan(waveScale(1, 0, 225) - waveScale(1, 0, 125));
  });
});

describe("the wave's clock", () => {
  let visibility: DocumentVisibilityState = "visible";
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  });
  afterEach(() => {
    visibility = "visible";
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  const wave = () => {
    const el = document.createElement("span");
    for (let i = 0; i < 4; i++) el.appendChild(document.createElement("i"));
    return el;
  };
  const scales = (el: HTMLElement) => Array.from(el.children, (b) => (b as HTMLElement).style.transform);

  it("draws every bar a few times a second while a wave is shown, and stops when the last one goes", () => {
    const el = wave();
    const stop = animateWave(el, 0.5, false);
    const first = scales(el);
    expect(first.every((s) => s.startsWith("scaleY("))).toBe(true);
    expect(new Set(first).size).toBeGreaterThan(1);
    vi.advanceTimersByTime(WAVE_FRAME_MS);
    expect(scales(el)).not.toEqual(first);
    expect(vi.getTimerCount()).toBe(1);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("moves the picture one bar along at each picture, so the wave travels evenly", () => {
    const el = wave();
    const stop = animateWave(el, 0.6, false);
    for (let i = 0; i < 6; i++) {
      const before = scales(el);
      vi.advanceTimersByTime(WAVE_FRAME_MS);
      expect(scales(el).slice(0, 3)).toEqual(before.slice(1));
    }
    stop();
  });

  it("draws its next picture in the pass of a change elsewhere in the page, once half a frame has passed", async () => {
    const el = wave();
    const other = document.createElement("p");
    document.body.append(el, other);
    const stop = animateWave(el, 0.6, false);
    const changeAfter = async (ms: number) => {
      vi.advanceTimersByTime(ms);
      other.textContent += "x";
      await Promise.resolve();
      return scales(el);
    };
    const first = scales(el);
    // Too soon after its last picture: the change is drawn without the wave.
    expect(await changeAfter(WAVE_FRAME_MS / 2 - 20)).toEqual(first);
    // Later the wave comes along, and its clock counts a whole frame from there.
    const along = await changeAfter(40);
    expect(along).not.toEqual(first);
    vi.advanceTimersByTime(WAVE_FRAME_MS - 1);
    expect(scales(el)).toEqual(along);
    vi.advanceTimersByTime(1);
    expect(scales(el)).not.toEqual(along);
    stop();
    el.remove();
    other.remove();
  });

  it("reads a new level at the next picture, and writes a bar only when its drawn height changes", () => {
    const el = wave();
    let level = 0;
    const stop = animateWave(el, () => level, false);
    // At level 0 every bar rests at scale 1: drawn once, then never written again.
    expect(scales(el)).toEqual(["scaleY(1)", "scaleY(1)", "scaleY(1)", "scaleY(1)"]);
    const writes = vi.fn();
    for (const bar of Array.from(el.children) as HTMLElement[]) {
      const style = bar.style;
      Object.defineProperty(bar, "style", {
        get: () => new Proxy(style, { set: (t, k, v) => (writes(k), Reflect.set(t, k, v)) }),
      });
    }
    vi.advanceTimersByTime(WAVE_FRAME_MS * 5);
    expect(writes).not.toHaveBeenCalled();
    level = 1;
    vi.advanceTimersByTime(WAVE_FRAME_MS);
    expect(writes).toHaveBeenCalled();
    expect(scales(el).every((s) => parseFloat(s.slice(7)) >= 2.2)).toBe(true);
    stop();
  });

  it("leaves a quiet wave at rest and runs no clock for it", () => {
    const el = wave();
    animateWave(el, 0.5, false)();
    const stop = animateWave(el, 0.5, true);
    expect(scales(el)).toEqual(["", "", "", ""]);
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });

  it("rests while the page is hidden and starts again when it shows", () => {
    const el = wave();
    const stop = animateWave(el, 0.5, false);
    visibility = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(vi.getTimerCount()).toBe(0);
    visibility = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(vi.getTimerCount()).toBe(1);
    stop();
  });
});

describe("the spring", () => {
  const curve = springCurve({ duration: 0.8, bounce: 0.2 });
  const m = { from: 100, to: 300, velocity: 0 };

  it("starts where it is, overshoots a little with a bounce, and has settled at its duration", () => {
    expect(curve(m, 0).x).toBeCloseTo(100, 6);
    expect(curve(m, 0).v).toBeCloseTo(0, 6);
    const samples = Array.from({ length: 81 }, (_, i) => curve(m, i / 100).x);
    const peak = Math.max(...samples);
    expect(peak).toBeGreaterThan(300);
    expect(peak).toBeLessThan(310);
    expect(Math.abs(curve(m, 0.8).x - 300)).toBeLessThan(0.5);
  });

  it("takes over with the speed it had: a new target keeps the motion continuous", () => {
    const keyframes: Keyframe[][] = [];
    const el = document.createElement("div");
    el.animate = vi.fn((frames: Keyframe[]) => {
      keyframes.push(frames);
      return { cancel: vi.fn(), onfinish: null } as unknown as Animation;
    });
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const s = new SizeSpring(el, { duration: 0.8, bounce: 0.2 });
    s.jump({ width: 100, height: 40 });
    s.to({ width: 300, height: 40 });
    now = 200;
    s.to({ width: 200, height: 40 });
    const mid = curve(m, 0.2);
    const second = keyframes[1]!;
    // The second spring starts at the first one's position and moves on in its direction.
    expect(parseFloat(String(second[0]!.width))).toBeCloseTo(mid.x, 3);
    expect(mid.v).toBeGreaterThan(0);
    expect(parseFloat(String(second[1]!.width))).toBeGreaterThan(mid.x);
    expect(String(second.at(-1)!.width)).toBe("200px");
    // At rest the element's own style holds the target.
    expect(el.style.width).toBe("200px");
    vi.restoreAllMocks();
  });
});

describe("Presence", () => {
  let finish: (() => void) | null = null;
  function Leaver({ name }: { name: string }) {
    const { leaving, done } = usePresence();
    if (leaving) finish = done;
    return <p data-name={name} data-leaving={leaving ? "" : undefined} />;
  }
  function Plain({ name }: { name: string }) {
    return <p data-name={name} />;
  }
  function List({ initial }: { initial: string[] }) {
    const [names, setNames] = useState(initial);
    (window as unknown as { setNames: (n: string[]) => void }).setNames = setNames;
    return (
      <Presence>
        {names.map((n) => (n.startsWith("plain") ? <Plain key={n} name={n} /> : <Leaver key={n} name={n} />))}
      </Presence>
    );
  }
  const names = (c: HTMLElement) => Array.from(c.querySelectorAll("p"), (p) => p.dataset.name);
  const set = (n: string[]) => act(() => (window as unknown as { setNames: (n: string[]) => void }).setNames(n));

  it("keeps a leaving child in its place until its animation is done; one that does not animate goes at once", () => {
    const { container } = render(<List initial={["a", "b", "plain", "c"]} />);
    set(["a", "plain", "c"]);
    expect(names(container)).toEqual(["a", "b", "plain", "c"]);
    expect(container.querySelector("[data-leaving]")?.getAttribute("data-name")).toBe("b");
    set(["a", "c"]);
    expect(names(container)).toEqual(["a", "b", "c"]);
    act(() => finish!());
    expect(names(container)).toEqual(["a", "c"]);
  });

  it("a child that comes back before it has left stays, no longer leaving", () => {
    const { container } = render(<List initial={["a", "b"]} />);
    set(["a"]);
    set(["a", "b"]);
    expect(names(container)).toEqual(["a", "b"]);
    expect(container.querySelector("[data-leaving]")).toBeNull();
  });
});
