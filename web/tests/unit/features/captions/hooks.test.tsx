// The caption hooks inside the shell: events fold into the feed and the live
// line; the clock moves only when a caption fades.
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

let shell: FakeShell;
let hooks: typeof import("../../../../src/features/captions/hooks");

beforeAll(async () => {
  shell = installFakeShell();
  vi.resetModules();
  hooks = await import("../../../../src/features/captions/hooks");
});
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

const flush = () => act(async () => {});

describe("useCaptionFeed", () => {
  it("keeps sentences, final room captions and meeting captions, newest first, one line per key", async () => {
    const { result, unmount } = renderHook(() => hooks.useCaptionFeed());
    await flush();
    act(() => {
      shell.fire("vt://event", { direction: "out", event: { type: "sentence", seq: 1, src: "oi", dst: "hi" } });
      shell.fire("vt://event", { direction: "out", event: { type: "partial", text: "ignored" } });
      shell.fire("vt://event", {
        direction: "room",
        event: { type: "caption", final: false, speaker: "s", text: "no" },
      });
      shell.fire("vt://event", {
        direction: "room",
        event: { type: "caption", final: true, seq: 4, lang: "pt", speaker: "s", text: "olá", display_name: "Hans" },
      });
      shell.fire("vt://meeting-caption", {
        seq: 9,
        self: true,
        srcLang: "pt",
        lang: "de",
        name: "",
        src: "tchau",
        text: "tschüss",
      });
      shell.fire("vt://event", { direction: "out", event: { type: "sentence", seq: 1, src: "oi!", dst: "hi!" } });
    });
    expect(result.current.map((l) => l.key)).toEqual(["t-out-1", "m-9-1-de", "s-4-pt"]);
    expect(result.current[0]).toMatchObject({ src: "oi!", text: "hi!", self: true, source: "translate" });
    unmount();
    expect(shell.listenerCount("vt://meeting-caption")).toBe(0);
  });

  it("keeps the 40 newest lines", async () => {
    const { result, unmount } = renderHook(() => hooks.useCaptionFeed());
    await flush();
    act(() => {
      for (let i = 1; i <= 41; i++)
        shell.fire("vt://event", { direction: "in", event: { type: "sentence", seq: i, src: "a", dst: "b" } });
    });
    expect(result.current).toHaveLength(40);
    expect(result.current.at(-1)!.key).toBe("t-in-2");
    unmount();
  });
});

describe("useLiveCaption", () => {
  it("turns a partial closing after 1200 ms of silence, with no further event", async () => {
    const { result, unmount } = renderHook(() => hooks.useLiveCaption());
    await flush();
    act(() => {
      shell.fire("vt://session", { direction: "in", state: "ready", src: "de" });
      shell.fire("vt://event", { direction: "in", event: { type: "partial", text: "guten" } });
    });
    expect(result.current.live).toMatchObject({ key: "live-in", srcLang: "de", closing: false });
    act(() => vi.advanceTimersByTime(1000));
    act(() => shell.fire("vt://event", { direction: "in", event: { type: "partial", text: "guten" } }));
    act(() => vi.advanceTimersByTime(250));
    expect(result.current.live?.closing).toBe(true);
    act(() => shell.fire("vt://event", { direction: "in", event: { type: "partial", text: "guten Tag" } }));
    expect(result.current.live?.closing).toBe(false);
    act(() => vi.advanceTimersByTime(1221));
    expect(result.current.live?.closing).toBe(true);
    act(() => shell.fire("vt://event", { direction: "in", event: { type: "audio_start", seq: 3 } }));
    expect(result.current.voice["t-in-3"]).toBe(Date.now() + 8000);
    unmount();
  });
});

describe("useCaptionClock", () => {
  it("stands still while nothing fades, then steps every 250 ms through the fade", async () => {
    const renders = vi.fn();
    const start = Date.now();
    const { result, rerender } = renderHook(
      ({ lines }) => {
        renders();
        return hooks.useCaptionClock(lines);
      },
      { initialProps: { lines: [{ at: start }] } },
    );
    expect(result.current).toBe(start);
    act(() => vi.advanceTimersByTime(25_999));
    expect(result.current).toBe(start);
    const before = renders.mock.calls.length;
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(start + 26_000);
    act(() => vi.advanceTimersByTime(250));
    expect(result.current).toBe(start + 26_250);
    act(() => vi.advanceTimersByTime(3750));
    expect(result.current).toBe(start + 30_000);
    const after = renders.mock.calls.length;
    act(() => vi.advanceTimersByTime(60_000));
    expect(renders.mock.calls.length).toBe(after);
    expect(after - before).toBeLessThanOrEqual(17);
    // A caption arriving long after catches the clock up at once.
    rerender({ lines: [{ at: Date.now() }, { at: start }] });
    expect(result.current).toBe(Date.now());
  });
});
