import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CaptionPair, LiveCaptionLine } from "../../../../src/features/captions/model";
import {
  CaptionHistory,
  CaptionModeButton,
  CaptionModeIcon,
  CaptionPairList,
  CaptionsElsewhere,
  PrepCard,
  SpeakerBadge,
  setCaptionSelf,
  shownPairCount,
} from "../../../../src/features/captions";

const NOW = 1_000_000;
const pair = (key: string, over: Partial<CaptionPair> = {}): CaptionPair => ({
  key,
  self: false,
  name: "Hans",
  initials: "HM",
  srcLang: "de",
  src: `src ${key}`,
  dst: `dst ${key}`,
  same: false,
  mtPending: false,
  at: NOW,
  voiceUntil: null,
  ...over,
});
const live = (closing: boolean, over: Partial<LiveCaptionLine> = {}): LiveCaptionLine => ({
  key: "live-out",
  self: true,
  name: "",
  initials: "",
  srcLang: "pt",
  text: "falando agora",
  closing,
  ...over,
});
const pairs = [pair("c"), pair("b"), pair("a")];

function lines(container: HTMLElement) {
  return [...container.querySelectorAll<HTMLElement>("[data-pair]")].map((el) => ({
    live: el.getAttribute("data-pair-live"),
    last: el.getAttribute("data-caption-line"),
    opacity: el.style.opacity,
    text: el.textContent,
  }));
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  setCaptionSelf(null);
});

describe("CaptionPairList", () => {
  it.each([
    [
      "prev 1: two pairs, oldest on top, newest at full strength",
      { prev: 1 },
      null,
      [
        { live: null, last: "", opacity: "0.6" },
        { live: null, last: "last", opacity: "1" },
      ],
    ],
    [
      "prev 1 with a closing live line: one pair at step 1 and the closing line",
      { prev: 1 },
      live(true),
      [
        { live: null, last: "", opacity: "0.6" },
        { live: "closing", last: null, opacity: "" },
      ],
    ],
    ["max 0: only the live line", { prev: 3, max: 0 }, live(false), [{ live: "speaking", last: null, opacity: "" }]],
    [
      "max 0 with a closing line still shows no pair",
      { prev: 3, max: 0 },
      live(true),
      [{ live: "closing", last: null, opacity: "" }],
    ],
    [
      "prev 3 shows every pair, older ones at 0.45",
      { prev: 3 },
      null,
      [{ opacity: "0.45" }, { opacity: "0.6" }, { opacity: "1" }],
    ],
  ])("%s", (_, opts, liveLine, want) => {
    const { container } = render(<CaptionPairList pairs={pairs} live={liveLine} now={NOW} size="island" {...opts} />);
    expect(lines(container)).toMatchObject(want);
  });

  it("fades a pair by its age times its step", () => {
    const { container } = render(
      <CaptionPairList pairs={[pair("a", { at: NOW - 27_000 })]} now={NOW} prev={0} size="panel" />,
    );
    expect(lines(container)[0]!.opacity).toBe("0.75");
  });

  it("shows the pending translation in place of a filled translation", () => {
    const { container } = render(
      <CaptionPairList
        pairs={[pair("a", { mtPending: true, dst: "já traduzido" })]}
        now={NOW}
        prev={0}
        size="island"
      />,
    );
    expect(container.querySelector("[data-pair-pending=mt]")).not.toBeNull();
    expect(container.textContent).not.toContain("já traduzido");
  });

  it("shows dots while a translation is missing, one line when same", () => {
    const { container } = render(
      <CaptionPairList
        pairs={[pair("b", { dst: "" }), pair("a", { same: true, src: "só isto", dst: "" })]}
        now={NOW}
        prev={1}
        size="island"
      />,
    );
    const [same, waiting] = container.querySelectorAll("[data-pair]");
    expect(same!.querySelector("[data-pair-dots]")).toBeNull();
    expect(same!.textContent).toContain("só isto");
    expect(waiting!.querySelector("[data-pair-dots]")).not.toBeNull();
  });

  it("loses the speaker icon when the voice ends, without a new event", () => {
    const { container } = render(
      <CaptionPairList pairs={[pair("a", { voiceUntil: NOW + 3000 })]} now={NOW} prev={0} size="island" />,
    );
    expect(container.querySelector("[data-pair-voice]")).not.toBeNull();
    act(() => vi.advanceTimersByTime(2900));
    expect(container.querySelector("[data-pair-voice]")).not.toBeNull();
    act(() => vi.advanceTimersByTime(200));
    expect(container.querySelector("[data-pair-voice]")).toBeNull();
  });

  it("draws remote texts as text, never as markup", () => {
    const evil = '<img src=x onerror="window.pwned=1">';
    const { container } = render(
      <CaptionPairList
        pairs={[pair("a", { name: evil, src: evil, dst: evil })]}
        live={live(false, { self: false, name: evil, text: evil })}
        now={NOW}
        prev={0}
        size="island"
      />,
    );
    expect(container.querySelector("img[src=x]")).toBeNull();
    expect(container.textContent).toContain(evil);
  });

  it.each([
    [1, null, undefined, 2],
    [1, live(true), undefined, 1],
    [3, live(false), 0, 0],
    [0, live(true), undefined, 0],
  ])("prev %d, live %j, max %j: %d pairs", (prev, l, max, want) => expect(shownPairCount(prev, l, max)).toBe(want));
});

describe("CaptionHistory", () => {
  it("shows older lines faded above the current pairs, without repeating them", () => {
    const history = [pair("d"), pair("c"), pair("b"), pair("a")];
    const { container } = render(
      <CaptionHistory history={history} pairs={[pair("d"), pair("c")]} now={NOW} prev={1} size="island" />,
    );
    const shown = lines(container);
    expect(shown.map((l) => l.text?.match(/src (\w)/)?.[1])).toEqual(["a", "b", "c", "d"]);
    expect(shown.map((l) => l.opacity)).toEqual(["0.45", "0.45", "0.6", "1"]);
  });

  it("follows new lines while at the bottom, and stays put once the user scrolled up", () => {
    const view = (n: number) => {
      const h = Array.from({ length: n }, (_, i) => pair(`k${n - i}`));
      return <CaptionHistory history={h} pairs={h} now={NOW} prev={0} size="island" />;
    };
    const { container, rerender } = render(view(3));
    const box = container.querySelector<HTMLElement>("[data-capscroll]")!;
    let height = 500;
    Object.defineProperty(box, "scrollHeight", { get: () => height });
    Object.defineProperty(box, "clientHeight", { get: () => 176 });
    rerender(view(4));
    expect(box.scrollTop).toBe(500);
    box.scrollTop = 100;
    box.dispatchEvent(new Event("scroll"));
    height = 600;
    rerender(view(5));
    expect(box.scrollTop).toBe(100);
  });
});

describe("SpeakerBadge", () => {
  it.each([
    ["one or two capitals stay as they are", "JS", "name", "JS"],
    ["a lower-case name gives capitalised initials", "ana maria souza", "name", "AS"],
    ["a single word gives one initial", "hans", "name", "H"],
    ["an empty name gives the person icon", "", "other", ""],
  ])("%s", (_, name, who, text) => {
    const { container } = render(<SpeakerBadge self={false} name={name} />);
    const badge = container.firstElementChild!;
    expect(badge.getAttribute("data-who")).toBe(who);
    expect(badge.textContent).toBe(text);
  });

  it("own speech: the avatar, then the letter when the image fails; the page-wide identity by default", () => {
    act(() => setCaptionSelf({ name: "zoé martins", email: "z@x.io", avatarUrl: "https://cdn/z.png" }));
    const { container } = render(<SpeakerBadge self name="" />);
    const img = container.querySelector("img[data-who=me]")!;
    expect(img.getAttribute("referrerpolicy")).toBe("no-referrer");
    act(() => void img.dispatchEvent(new Event("error")));
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("Z");
  });

  it.each([
    [{ email: "bia@x.io" }, "B"],
    [{}, "·"],
  ])("own speech without a name: %j gives %s", (me, letter) => {
    const { container } = render(<SpeakerBadge self name="" me={me} />);
    expect(container.textContent).toBe(letter);
  });
});

describe("PrepCard", () => {
  it("marks its steps and offers cancel only with an action", () => {
    const cancel = vi.fn();
    const steps = [
      { id: "stt", state: "ready" },
      { id: "mt", state: "down" },
      { id: "voice", state: "wait" },
    ] as const;
    const { container, rerender } = render(<PrepCard steps={steps} eta="About 40 s left." onCancel={cancel} />);
    const card = container.querySelector("[data-prep]")!;
    expect(card.getAttribute("data-prep")).toBe("starting");
    expect(card.hasAttribute("data-no-toggle")).toBe(true);
    expect(
      [...container.querySelectorAll("[data-step]")].map((s) => [
        s.getAttribute("data-step"),
        s.getAttribute("data-step-state"),
      ]),
    ).toEqual([
      ["stt", "ready"],
      ["mt", "down"],
      ["voice", "wait"],
    ]);
    expect(container.textContent).toContain("About 40 s left.");
    container.querySelector<HTMLButtonElement>("[data-prep-cancel]")!.click();
    expect(cancel).toHaveBeenCalledOnce();
    rerender(<PrepCard steps={steps} compact />);
    expect(container.querySelector("[data-prep]")!.getAttribute("data-prep")).toBe("connecting");
    expect(container.querySelector("[data-prep-cancel]")).toBeNull();
  });
});

describe("caption-mode controls", () => {
  it.each([
    ["island", ["M7 15h4", "M15 15h2", "M7 11h2", "M13 11h4"], null],
    ["left", ["M9 3v18", "M5 8h2", "M5 12h2"], "captions.here.left"],
    ["below", ["M3 15h18", "M8 18h8"], "captions.here.below"],
    ["free", ["M4 4h4", "M4 4v4", "M20 20h-2", "M5 13v3a2 2 0 0 0 2 2h1"], "captions.here.free"],
    ["whatever", ["M7 15h4", "M15 15h2", "M7 11h2", "M13 11h4"], null],
  ])("mode %s", (mode, paths, elsewhere) => {
    const icon = render(<CaptionModeIcon mode={mode} />).container;
    expect([...icon.querySelectorAll("path")].map((p) => p.getAttribute("d"))).toEqual(paths);
    const note = render(<CaptionsElsewhere mode={mode} />).container.querySelector("[data-captions-elsewhere]");
    expect(note ? mode : null).toBe(elsewhere ? mode : null);
  });

  it("the button keeps its presses from the bar", () => {
    const onClick = vi.fn();
    const bar = vi.fn();
    const { container } = render(
      <div onPointerDown={bar} onPointerUp={bar}>
        <CaptionModeButton mode="left" onClick={onClick} />
      </div>,
    );
    const b = container.querySelector("[data-caption-mode-button=left]")!;
    b.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    b.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
    (b as HTMLButtonElement).click();
    expect(bar).not.toHaveBeenCalled();
    expect(onClick).toHaveBeenCalledOnce();
  });
});
