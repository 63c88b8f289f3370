// Rules of the first-run setup: its steps and when the sound step holds the
// user back, its languages, names inside sentences and the speaker warning.
import { describe, expect, it } from "vitest";
import {
  clampStep,
  nameInSentence,
  otherLanguage,
  ownLanguage,
  soundStepBlocked,
  soundsLikeSpeakers,
  stepLede,
  userInitials,
  virtualMicReady,
} from "../../../../src/windows/login/setup/rules";
import { withResult, type MicResult } from "../../../../src/features/audio/views/MicTestPanel";

describe("languages", () => {
  it.each<[unknown, string, string]>([
    ["es", "de", "es"],
    ["", "de", "de"],
    ["", "xx", "pt"],
    [null, "", "pt"],
  ])("own language of setting %j and system %j is %j", (mine, sys, want) => {
    expect(ownLanguage(mine, sys)).toBe(want);
  });

  // The languages step says its languages came from the system only when they did: a locale
  // with no language (C, POSIX, C.UTF-8 reach the page as "c" or "posix") or one we do not
  // translate leaves the defaults, and the user is not told otherwise.
  it.each<[string | null, string]>([
    ["de", "onb.lang.lede"],
    ["pt-PT", "onb.lang.lede"],
    ["c", "onb.lang.lede.choose"],
    ["posix", "onb.lang.lede.choose"],
    ["", "onb.lang.lede.choose"],
    [null, "onb.lang.lede.choose"],
    ["sw", "onb.lang.lede.choose"],
  ])("the languages step's lede with system language %j is %s", (sys, want) => {
    expect(stepLede(1, sys)).toBe(want);
    expect(stepLede(2, sys)).toBe("onb.sound.lede");
    expect(stepLede(4, sys)).toBeUndefined();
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

describe("steps", () => {
  const sound = { step: 2, inShell: true, linux: true, statusKnown: true, ready: false };
  it.each<[string, Parameters<typeof soundStepBlocked>[0], boolean]>([
    ["on Linux a missing virtual microphone never holds the user back", sound, false],
    ["on Linux the step waits for the first status", { ...sound, statusKnown: false, ready: null }, true],
    ["elsewhere a missing one holds it", { ...sound, linux: false }, true],
    ["elsewhere one not known yet holds it", { ...sound, linux: false, statusKnown: false, ready: null }, true],
    ["elsewhere a ready one lets the user on", { ...sound, linux: false, ready: true }, false],
    ["no other step waits on it", { ...sound, step: 3, linux: false }, false],
    ["outside the application nothing waits", { ...sound, inShell: false, linux: false }, false],
  ])("%s", (_name, p, want) => {
    expect(soundStepBlocked(p)).toBe(want);
  });

  it("the virtual microphone's readiness is its status's in the application, the query's outside it", () => {
    expect(virtualMicReady({ inShell: true, micReady: null, query: "?sound=nodriver" })).toBeNull();
    expect(virtualMicReady({ inShell: true, micReady: true, query: "" })).toBe(true);
    expect(virtualMicReady({ inShell: false, micReady: null, query: "?sound=nodriver" })).toBe(false);
    expect(virtualMicReady({ inShell: false, micReady: null, query: "" })).toBe(true);
  });

  it("a step asked for stays within the five", () => {
    expect([0, 1, 4, 5, 6].map(clampStep)).toEqual([1, 1, 4, 5, 5]);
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
