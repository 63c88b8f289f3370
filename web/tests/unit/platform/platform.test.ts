// Events, window services and the drag threshold, with a stand-in bridge.
import { afterEach, describe, expect, it, vi } from "vitest";
import { Subscriptions } from "../../../src/platform/events";
import { pastDragThreshold, roomBelow } from "../../../src/platform/window";
import { languageName, applyLocale, platformLabel, guessPlatform } from "../../../src/platform/i18n/locale";

afterEach(() => vi.restoreAllMocks());

describe("Subscriptions", () => {
  it("unsubscribes everything on close, and a late subscription at once", async () => {
    const subs = new Subscriptions();
    const a = vi.fn();
    const b = vi.fn();
    let resolveLate: (u: () => void) => void = () => {};
    subs.add(Promise.resolve(a));
    subs.add(new Promise((r) => (resolveLate = r)));
    subs.add(Promise.reject(new Error("refused")));
    await Promise.resolve();
    subs.close();
    expect(a).toHaveBeenCalledTimes(1);
    resolveLate(b);
    await Promise.resolve();
    await Promise.resolve();
    expect(b).toHaveBeenCalledTimes(1);
  });
});

describe("drag threshold", () => {
  it("counts distance, not one axis", () => {
    expect(pastDragThreshold({ x: 0, y: 0 }, { x: 3, y: 3 })).toBe(true);
    expect(pastDragThreshold({ x: 0, y: 0 }, { x: 4, y: 0 })).toBe(false);
  });
});

describe("room below the bar", () => {
  const monitor = (scale: number) => ({
    name: "X",
    scaleFactor: scale,
    position: { x: 0, y: 0 },
    size: { width: 3840, height: 2160 },
    workArea: { position: { x: 0, y: 60 }, size: { width: 3840, height: 2040 } },
  });
  it.each([
    ["a scaled monitor", monitor(2), { x: 0, y: 400 }, 900, { workBottom: 1050, windowTop: 200 }],
    ["no scale factor", { ...monitor(2), scaleFactor: 0 }, { x: 0, y: 400 }, 900, { workBottom: 2100, windowTop: 400 }],
    ["no monitor information", null, { x: 0, y: 400 }, 900, { workBottom: 900, windowTop: 400 }],
  ])("with %s", (_, m, pos, avail, want) => expect(roomBelow(m, pos, avail)).toEqual(want));
});

describe("language names and platforms", () => {
  it.each([
    ["en-US", "pt-PT", "Portuguese (Portugal)"],
    ["en-US", "xx", "XX"],
    ["en-US", "auto", "Auto (several languages)"],
    ["pt-BR", "de", "Alemão"],
    ["pt-BR", "auto", "Automático (vários idiomas)"],
    ["pt-BR", "xx", "XX"],
  ])("in %s, %j is called %j", (locale, code, want) => {
    applyLocale(locale);
    expect(languageName(code)).toBe(want);
  });

  it.each([
    ["Darwin", "macOS"],
    ["macos", "macOS"],
    ["linux", "Linux"],
    ["freebsd", "Windows"],
    ["", "Windows"],
  ])("platformLabel(%j) is %j", (p, want) => expect(platformLabel(p)).toBe(want));

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X)", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit", "linux"],
    ["Mozilla/5.0 (Windows NT 10.0)", "windows"],
    ["", "windows"],
  ])("guessPlatform(%j) is %j", (ua, want) => expect(guessPlatform(ua)).toBe(want));
});
