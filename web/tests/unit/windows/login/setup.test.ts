// Rules of the first-run setup: its languages, names inside sentences, the
// speaker warning, and the first test's moves.
import { describe, expect, it } from "vitest";
import {
  nameInSentence,
  otherLanguage,
  ownLanguage,
  PlayWatch,
  soundsLikeSpeakers,
  testOnEngine,
  testSentence,
  userInitials,
} from "../../../../src/windows/login/setup/rules";
import { withResult, type MicResult } from "../../../../src/features/audio/views/MicTestPanel";
import type { Sentence } from "../../../../src/features/engine/engineStore";

describe("languages", () => {
  it.each<[unknown, string, string]>([
    ["es", "de", "es"],
    ["", "de", "de"],
    ["", "xx", "pt"],
    [null, "", "pt"],
  ])("own language of setting %j and system %j is %j", (mine, sys, want) => {
    expect(ownLanguage(mine, sys)).toBe(want);
  });

  it.each<[unknown, string, string]>([
    ["de", "es", "de"],
    [" PT-pt ", "es", "pt-PT"],
    ["auto", "es", "en"],
    ["es", "es", "en"],
    ["", "en", "pt"],
    ["xx", "fr", "en"],
  ])("other language of setting %j with own %j is %j", (target, own, want) => {
    expect(otherLanguage(target, own)).toBe(want);
  });

  it("drops a bracketed tail and lower-cases where the locale writes names so", () => {
    expect(nameInSentence("Portuguese (Brazil)", "en-US")).toBe("Portuguese");
    expect(nameInSentence("Português (Brasil)", "pt-BR")).toBe("português");
    expect(nameInSentence("Английский", "ru")).toBe("английский");
    expect(nameInSentence("Englisch", "de")).toBe("Englisch");
  });

  it("initials come from the name, else the e-mail", () => {
    expect(userInitials("ana maria", "x@y.z")).toBe("AN");
    expect(userInitials("", "bo@example.com")).toBe("BO");
  });
});

describe("speakers", () => {
  it.each([
    ["Built-in Speaker", true],
    ["Alto-falantes (Realtek)", true],
    ["Lautsprecher", true],
    ["Speaker/Headphone jack", false],
    ["AirPods Pro speaker", false],
    ["USB Headset", false],
    ["HDMI Output", false],
  ])("%j sounds like speakers: %s", (name, want) => {
    expect(soundsLikeSpeakers(name as string)).toBe(want);
  });
});

describe("first test", () => {
  it("moves on the engine while it waits", () => {
    expect(testOnEngine("prep", { status: "running", bar: "connecting" })).toBeNull();
    expect(testOnEngine("prep", { status: "running", bar: "live" })).toEqual({ to: "speak" });
    expect(testOnEngine("prep", { status: "running", bar: "voice" })).toEqual({ to: "speak" });
    expect(testOnEngine("prep", { status: "error", bar: "off" })).toEqual({ to: "fail", error: true });
    expect(testOnEngine("speak", { status: "error", bar: "off" })).toEqual({ to: "fail", error: true });
    expect(testOnEngine("speak", { status: "idle", bar: "off" })).toEqual({ to: "ready", noSpeech: true });
    expect(testOnEngine("prep", { status: "idle", bar: "off" })).toBeNull();
    expect(testOnEngine("heard", { status: "error", bar: "off" })).toBeNull();
    // An error from before the start says nothing of this test.
    expect(testOnEngine("prep", { status: "error", bar: "off", staleError: true })).toBeNull();
  });

  it("plays the first translated sentence said since the start, never an older one", () => {
    const s = (direction: "out" | "in", at: number, dst: string): Sentence =>
      ({ key: `${direction}${at}`, direction, seq: 1, src: "x", dst, at }) as Sentence;
    const list = [s("out", 900, "old"), s("in", 1500, "theirs"), s("out", 1600, " "), s("out", 1700, "mine")];
    expect(testSentence(list, 1000)?.dst).toBe("mine");
    expect(testSentence(list.slice(0, 3), 1000)).toBeNull();
  });

  it("hears the voice to its end: 500 ms of quiet after voice, the test ending, or no voice for 8 s", () => {
    const quiet = new PlayWatch(0);
    expect(quiet.step({ voiceS: 0, playing: true, active: true }, 200)).toBe(false);
    expect(quiet.step({ voiceS: 1.2, playing: false, active: true }, 400)).toBe(false);
    expect(quiet.step({ voiceS: 1.2, playing: true, active: true }, 600)).toBe(false); // playing again: forgotten
    expect(quiet.step({ voiceS: 1.2, playing: false, active: true }, 800)).toBe(false);
    expect(quiet.step({ voiceS: 1.2, playing: false, active: true }, 1301)).toBe(true);
    expect(new PlayWatch(0).step({ voiceS: 0.5, playing: true, active: false }, 100)).toBe(true);
    const silent = new PlayWatch(0);
    expect(silent.step({ voiceS: 0, playing: false, active: true }, 8000)).toBe(false);
    expect(silent.step({ voiceS: 0, playing: false, active: true }, 8001)).toBe(true);
  });
});

describe("microphone test history", () => {
  const r = (device: string, verdict = "good"): MicResult => ({ device, take: { verdict } }) as unknown as MicResult;
  it("keeps the newest result of each device, four at most", () => {
    let h: MicResult[] = [];
    for (const d of ["A", "B", "C"]) h = withResult(h, r(d));
    expect(h.map((x) => x.device)).toEqual(["C", "B", "A"]);
    h = withResult(h, r("B", "low"));
    expect(h.map((x) => [x.device, x.take.verdict])).toEqual([
      ["B", "low"],
      ["C", "good"],
      ["A", "good"],
    ]);
    for (const d of ["D", "E"]) h = withResult(h, r(d));
    expect(h.map((x) => x.device)).toEqual(["E", "D", "B", "C"]);
  });
});
