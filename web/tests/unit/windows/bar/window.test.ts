// The bar window's rules: its size for the content, the room for cards, and what a press on the island means.
import { describe, expect, it } from "vitest";
import { barWindowSize, classifyPress, growsNow, maxPanelHeight } from "../../../../src/windows/bar/window/rules";

describe("window size", () => {
  it.each([
    [
      "scaled and rounded up, plus the margin",
      { w: 100.2, h: 37 },
      1.25,
      null,
      { width: 190, height: 111, clipped: false },
    ],
    [
      "a tall card near the bottom is cut 2 px above the work area",
      { w: 660, h: 900 },
      1,
      700,
      { width: 724, height: 698, clipped: true },
    ],
    [
      "no cut when there is no room for a card anyway",
      { w: 660, h: 900 },
      1,
      300,
      { width: 724, height: 964, clipped: false },
    ],
    ["content that fits is not cut", { w: 660, h: 300 }, 1, 700, { width: 724, height: 364, clipped: false }],
  ])("%s", (_, content, scale, available, want) => {
    expect(barWindowSize(content, scale, 37, available)).toMatchObject(want);
  });
  it("grows at once on any larger side, otherwise waits", () => {
    expect(growsNow({ w: 10, h: 5 }, { w: 9, h: 50 })).toBe(true);
    expect(growsNow({ w: 9, h: 50 }, { w: 9, h: 50 })).toBe(false);
    expect(growsNow({ w: 8, h: 40 }, { w: 9, h: 50 })).toBe(false);
  });
  it.each([
    [{ workBottom: 1080, windowTop: 0, islandHeight: 37, scale: 1 }, 791],
    [{ workBottom: 600, windowTop: 0, islandHeight: 37, scale: 1 }, 483],
    [{ workBottom: 400, windowTop: 200, islandHeight: 37, scale: 1 }, 220],
    [{ workBottom: 1080, windowTop: 0, islandHeight: 37, scale: 2 }, 373],
  ])("panel height for %j is %d", (p, want) => expect(maxPanelHeight(p)).toBe(want));
});

describe("pressing the island", () => {
  const dom = (html: string) => {
    document.body.innerHTML = html;
    return document.querySelector("#t")!;
  };
  it.each([
    ["a button", `<button><span id="t"></span></button>`, "control"],
    ["a link", `<a href="#" id="t"></a>`, "control"],
    ["a slider role", `<div role="slider"><i id="t"></i></div>`, "control"],
    ["editable text", `<div contenteditable="true" id="t"></div>`, "control"],
    ["marked no-drag", `<div data-no-drag><i id="t"></i></div>`, "control"],
    ["selectable text", `<div class="select-text"><i id="t"></i></div>`, "control"],
    ["a card that must not toggle", `<div data-no-toggle><i id="t"></i></div>`, "drag-only"],
    ["the island itself", `<div data-island><i id="t"></i></div>`, "drag"],
  ])("%s is %s", (_, html, want) => expect(classifyPress(dom(html))).toBe(want));
});
