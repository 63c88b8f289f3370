// The sample player and the preview hold: one sample at a time, the newest
// request wins, and the translation's voice is held without a gap while any
// sample plays.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { useSamplePlayer } from "../../../../src/features/voice/useSamplePlayer";
import { catalogLang, holdCount, openingTab, setHoldPort, voiceLabel } from "../../../../src/features/voice/voice";
import type { Voice } from "../../../../src/platform/backend/records";

class FakeAudio {
  static all: FakeAudio[] = [];
  onplaying: (() => void) | null = null;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  paused = false;
  constructor(public src: string) {
    FakeAudio.all.push(this);
  }
  play() {
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

let holds: boolean[] = [];
const realAudio = globalThis.Audio;
beforeEach(() => {
  holds = [];
  FakeAudio.all = [];
  (globalThis as { Audio: unknown }).Audio = FakeAudio;
  // The command may not exist yet: a failing hold must change nothing.
  setHoldPort((on) => {
    holds.push(on);
    return Promise.reject("Command set_preview_hold not found");
  });
});
afterEach(() => {
  (globalThis as { Audio: unknown }).Audio = realAudio;
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe("sample player", () => {
  it("switches samples without releasing the hold, and releases it when the last one ends", async () => {
    const { result, unmount } = renderHook(() => useSamplePlayer());
    act(() => result.current.toggle("bank:a|en", () => Promise.resolve("https://x/a.mp3")));
    await flush();
    expect(result.current.playing).toBe("bank:a|en");
    act(() => FakeAudio.all[0]!.onplaying!());
    expect(holds).toEqual([true]);

    act(() => result.current.toggle("bank:b|en", () => Promise.resolve("https://x/b.mp3")));
    expect(FakeAudio.all[0]!.paused).toBe(true);
    await flush();
    act(() => FakeAudio.all[1]!.onplaying!());
    expect(holds).toEqual([true]); // no release between the two samples
    expect(holdCount()).toBe(1);

    act(() => FakeAudio.all[1]!.onended!());
    expect(holds).toEqual([true, false]);
    expect(result.current.playing).toBeNull();
    unmount();
    expect(holdCount()).toBe(0);
  });

  it("drops the answer of an older request and marks a sample that cannot be found", async () => {
    let answerA!: (u: string | null) => void;
    const { result } = renderHook(() => useSamplePlayer());
    act(() => result.current.toggle("own:1", () => new Promise((r) => (answerA = r))));
    act(() => result.current.toggle("own:2", () => Promise.resolve(null)));
    await flush();
    expect(result.current.missing.has("own:2")).toBe(true);
    answerA("https://x/late.mp3");
    await flush();
    expect(FakeAudio.all).toHaveLength(0);
    expect(result.current.playing).toBeNull();
    expect(holdCount()).toBe(0);
  });
});

describe("voice rules", () => {
  const cloned: Voice = {
    id: "1",
    name: "Ana",
    providerVoiceId: "p1",
    kind: "cloned",
    createdAt: "2026-01-02",
    isActive: true,
  };
  it.each([
    ["own", [cloned], "own", "Ana"],
    ["auto", [cloned], "own", ""],
    ["bank:x", [cloned], "bank", ""],
    ["auto", [], "bank", ""],
    ["male", [], "bank", "Male"],
  ] as const)("choice %s with %j opens on %s and reads %j", (choice, voices, tab, label) => {
    expect(openingTab(choice, voices)).toBe(tab);
    expect(voiceLabel(choice, voices)).toBe(label);
  });

  it.each([
    ["pt-PT", "pt-PT"],
    ["pt_pt", "pt-PT"],
    ["pt-BR", "pt"],
    ["EN-us", "en"],
    ["", ""],
  ])("catalogue language of %j", (l, c) => {
    expect(catalogLang(l)).toBe(c);
  });
});
