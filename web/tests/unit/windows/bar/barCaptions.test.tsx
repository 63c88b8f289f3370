// Where the bar shows captions, and the caption mode as the bar tells it to
// the native side and cycles it.
import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../support/fakeShell";

let shell: FakeShell;
let C: typeof import("../../../../src/windows/bar/captions/barCaptions");

beforeEach(async () => {
  shell = installFakeShell();
  vi.resetModules();
  C = await import("../../../../src/windows/bar/captions/barCaptions");
});

describe("where captions show", () => {
  const base = {
    captionMode: "island",
    barCompact: "caption",
    preparing: false,
    phase: "live",
    passthrough: false,
    roomActive: false,
    meetingOpen: false,
    phoneLive: false,
  };
  it.each<[string, Partial<typeof base>, [boolean, boolean, boolean]]>([
    ["the pill holds them", {}, [true, true, false]],
    ["compact form 'buttons': the island opens", { barCompact: "buttons" }, [true, false, true]],
    ["in a room: the island opens", { roomActive: true }, [true, false, true]],
    ["with the meeting window: the island opens", { meetingOpen: true }, [true, false, true]],
    ["on a call: the island opens", { phoneLive: true }, [true, false, true]],
    ["in another window: never in the island", { captionMode: "left", roomActive: true }, [true, false, false]],
    ["an old stored mode reads as below", { captionMode: "rooms", roomActive: true }, [true, false, false]],
    ["while preparing: none", { preparing: true }, [false, true, false]],
    ["in passthrough: none", { passthrough: true }, [false, true, false]],
    ["with the voice still warming: shown", { phase: "voice" }, [true, true, false]],
    ["while connecting: none", { phase: "connecting" }, [false, true, false]],
  ])("%s", (_, over, [show, compact, opens]) => {
    const p = C.captionPlace({ ...base, ...over });
    expect([p.showCaptions, p.compactAvailable, p.opensIsland]).toEqual([show, compact, opens]);
  });
});

describe("the caption mode", () => {
  it("is told to the native side once the settings are there and on each change; the button moves it on", async () => {
    const log: string[] = [];
    const hook = renderHook(
      (p: { mode: "island" | "left" | "below" | "free"; loaded: boolean }) =>
        C.useBarCaptions({
          ...p,
          update: (patch) => log.push(JSON.stringify(patch)),
          toast: (t) => log.push(t),
          self: null,
        }),
      { initialProps: { mode: "island", loaded: false } },
    );
    await act(async () => {});
    expect(shell.commands("set_caption_layout")).toEqual([]);
    hook.rerender({ mode: "island", loaded: true });
    hook.rerender({ mode: "free", loaded: true });
    await act(async () => {});
    expect(shell.commands("set_caption_layout")).toEqual([{ mode: "island" }, { mode: "free" }]);
    act(() => hook.result.current.cycle());
    // The modules loaded afresh have no texts: the toast shows the new mode's key.
    expect(log).toEqual(['{"captionMode":"island"}', "captions.btn.island"]);
    expect(shell.commands("save_settings_patch")).toEqual([{ patch: { captionMode: "island" } }]);
  });
});

describe("arrivedCaption", () => {
  const keys = (sentence: string, room: string, meeting: string) => ({ sentence, room, meeting });
  // [what, before, after, meeting window open, the arrival]
  const cases: [string, ReturnType<typeof keys>, ReturnType<typeof keys>, boolean, string][] = [
    ["a new sentence", keys("t1", "", ""), keys("t2", "", ""), false, "t2"],
    ["a room line after an earlier translation's sentences", keys("t1", "", ""), keys("t1", "r1", ""), false, "r1"],
    ["a meeting line while the window is open", keys("t1", "r1", "m1"), keys("t1", "r1", "m2"), true, "m2"],
    ["a meeting line while the window is closed", keys("", "", "m1"), keys("", "", "m2"), false, ""],
    ["the window opening over lines already kept", keys("", "", "m2"), keys("", "", "m2"), true, ""],
    ["sources emptied (a room that ends)", keys("t1", "r1", ""), keys("t1", "", ""), false, ""],
    ["nothing new", keys("t1", "r1", "m1"), keys("t1", "r1", "m1"), true, ""],
  ];
  it.each(cases)("%s", (_what, before, after, open, arrived) => {
    expect(C.arrivedCaption(before, after, open)).toBe(arrived);
  });
});
