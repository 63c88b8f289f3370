// The island alone: collapsing closes the open surface; a caption that the
// compact pill cannot show opens the island and, with auto-collapse on,
// closes it again after the last caption unless the settings panel is open;
// the development view of app_info.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IslandStore } from "../../../../src/windows/bar/state/island";

let surface: string | null;
let island: IslandStore;
beforeEach(() => {
  vi.useFakeTimers();
  surface = "lang";
  island = new IslandStore({ surface: () => surface, closeSurface: () => void (surface = null) });
});
afterEach(() => {
  island.dispose();
  vi.useRealTimers();
});
const expanded = () => island.getSnapshot().expanded;

describe("the island", () => {
  it("a click opens it; a second closes it with its surface", () => {
    island.toggle();
    expect([expanded(), surface]).toEqual([true, "lang"]);
    island.toggle();
    expect([expanded(), surface]).toEqual([false, null]);
  });

  it("with auto-collapse at 5 s a caption opens it and it closes 5 s after the last one", () => {
    const caption = (key: string) => island.caption(key, { inIsland: true, autoCollapseS: 5 });
    caption("s1");
    expect(expanded()).toBe(true);
    vi.advanceTimersByTime(4000);
    caption("s2");
    vi.advanceTimersByTime(4999);
    expect(expanded()).toBe(true);
    vi.advanceTimersByTime(1);
    expect([expanded(), surface]).toEqual([false, null]);
  });

  it.each<[string, { key: string; inIsland: boolean; autoCollapseS: number; settings?: boolean }, boolean]>([
    ["auto-collapse off: it stays open", { key: "s1", inIsland: true, autoCollapseS: 0 }, true],
    ["the settings panel open: it stays open", { key: "s1", inIsland: true, autoCollapseS: 5, settings: true }, true],
    ["the pill can show the caption: it stays closed", { key: "s1", inIsland: false, autoCollapseS: 5 }, false],
    ["no caption: it stays closed", { key: "", inIsland: true, autoCollapseS: 5 }, false],
  ])("%s", (_, c, open) => {
    if (c.settings) surface = "settings";
    island.caption(c.key, { inIsland: c.inIsland, autoCollapseS: c.autoCollapseS });
    vi.advanceTimersByTime(60_000);
    expect(expanded()).toBe(open);
  });

  it("a click while a collapse is due keeps it open", () => {
    island.caption("s1", { inIsland: true, autoCollapseS: 5 });
    island.toggle();
    island.toggle();
    vi.advanceTimersByTime(60_000);
    expect(expanded()).toBe(true);
  });

  it.each([
    ["transcript", { expanded: true, devView: null }],
    ["listening", { expanded: false, devView: "listening" }],
    ["alert", { expanded: false, devView: "alert" }],
    ["", { expanded: false, devView: null }],
  ])("app_info's development view %j", (v, want) => {
    island.setDevView(v);
    expect(island.getSnapshot()).toEqual(want);
  });
});
