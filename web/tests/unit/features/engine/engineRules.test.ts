import { describe, expect, it } from "vitest";
import {
  ENGINE_LANGUAGES,
  chooseTargetLanguage,
  formatLanguageList,
  formatNameList,
  languageQuality,
  languageShortLabel,
  normalizeLanguage,
  qualityNote,
} from "../../../../src/features/engine/languages";
import {
  DEFAULT_READINESS,
  barEngineState,
  mergeReadiness,
  parseReadiness,
  parseRoomInfo,
  parseSpeakerFilter,
  parseVoiceState,
  prepSteps,
  voicePreparing,
  voiceReadiness,
  voiceStateProgress,
  type Readiness,
} from "../../../../src/features/engine/readiness";

describe("language quality", () => {
  it.each<[string, number, string]>([
    ["pt", 94, "high"],
    ["el", 87, "mid"],
    ["hi", 88, "mid"],
    ["zh", 90, "high"],
    ["ar", 90, "high"],
  ])("%s scores %i (%s)", (code, score, tone) => {
    expect(languageQuality(code)).toMatchObject({ score, tone });
  });

  it("no listed language scores under 82, so no note carries the beta word", () => {
    for (const c of ENGINE_LANGUAGES) expect(languageQuality(c)!.score).toBeGreaterThanOrEqual(82);
    expect(qualityNote(94, "en-US")).toBe("Score measured in tests in this language: 94%");
    expect(qualityNote(80, "en-US")).toBe("Score measured in tests in this language: 80% · beta");
  });

  it.each<[string, string]>([
    ["pt-BR", "Pontuação medida em testes neste idioma: 90%"],
    ["nn_NO", "Poengsum målt i tester på dette språket: 90 %"],
    ["xx", "Score measured in tests in this language: 90%"],
    ["", "Score measured in tests in this language: 90%"],
  ])("the note follows the locale %j", (locale, want) => {
    expect(qualityNote(90, locale)).toBe(want);
  });

  it.each<[string, string | null]>([
    ["pt_PT", "pt-PT"],
    ["PT-br", "pt"],
    ["no", "nb"],
    ["nn-NO", "nb"],
    ["in", "id"],
    ["sw", null],
    ["", null],
  ])("normalizeLanguage(%j) = %j", (tag, want) => {
    expect(normalizeLanguage(tag)).toBe(want);
  });

  it("pt-PT inherits its voice figure from pt", () => {
    expect(languageQuality("pt-pt")).toMatchObject({ code: "pt-PT", inheritedFrom: "pt" });
    expect(languageQuality("sw")).toBeNull();
  });
});

describe("language labels and choices", () => {
  it.each<[string, string | undefined, string]>([
    ["pt-PT", "pt", "PT-PT"],
    ["pt", "pt-PT", "PT-BR"],
    ["pt-PT", undefined, "PT"],
    ["en", "pt", "EN"],
    ["pt", "pt", "PT"],
  ])("languageShortLabel(%s, %s) = %s", (code, other, want) => {
    expect(languageShortLabel(code, other)).toBe(want);
  });

  const known = (c: string) => (ENGINE_LANGUAGES as readonly string[]).includes(c);
  it.each<[string, string | null, string]>([
    ["en", "auto", "pt"],
    ["pt", "pt-PT", "pt-PT"],
    ["pt", " PT-PT ", "pt-PT"],
    ["pt", "pt", "en"],
    ["de", "xx", "en"],
    ["es", null, "en"],
    ["en", " FR ", "fr"],
  ])("chooseTargetLanguage(%s, %j) = %s", (own, wanted, want) => {
    expect(chooseTargetLanguage(own, wanted, known)).toBe(want);
  });

  it("formats name and language lists", () => {
    const name = (c: string) => c.toUpperCase();
    const names = ["Ana", "", "Bo", "Cy", "Di", "Ed", "Fa", "Gu"].map((n, i) => ({
      name: n,
      lang: i === 2 ? "" : "pt",
    }));
    expect(formatNameList(names, name, "Guest")).toBe("Ana (PT), Guest (PT), Bo, Cy (PT), Di (PT), Ed (PT), +2");
    expect(formatLanguageList([" PT", "pt", "en", "", "fr", "de"], name)).toBe("PT, EN, FR, +1");
  });
});

describe("server readiness", () => {
  it.each<[unknown, string | null]>([
    [{ type: "status", voice: "warming" }, "warming"],
    [{ type: "status", voice: "down", tts_ready: true }, "ready"],
    [{ tts_ready: false }, "warming"],
    [{ server: { features: { tts_ready: true } } }, "ready"],
    [{ features: { tts_ready: false } }, "warming"],
    [{ type: "partial" }, null],
    [null, null],
  ])("voiceReadiness(%j) = %j", (msg, want) => {
    expect(voiceReadiness(msg)).toBe(want);
  });

  it.each<[unknown, Partial<Readiness> | null]>([
    [
      { stage: "text_ready", engines: { stt: "ready", mt: "down", voice: "weird" } },
      { stage: "text_ready", known: true, stt: "ready", mt: "down" },
    ],
    [{ type: "status", engine: "voice", state: "ready" }, { voice: "ready" }],
    [{ stage: "boot" }, null],
  ])("parseReadiness(%j)", (msg, want) => {
    expect(parseReadiness(msg)).toEqual(want);
  });

  it("merges what it finds and leaves the rest", () => {
    const r = mergeReadiness(DEFAULT_READINESS, { type: "status", engine: "mt", state: "ready" });
    expect(r).toEqual({ ...DEFAULT_READINESS, mt: "ready" });
    expect(mergeReadiness(r, { type: "partial" })).toBe(r);
  });

  const known = (stage: Readiness["stage"]): Readiness => ({ ...DEFAULT_READINESS, known: true, stage });
  it.each<[string, Parameters<typeof barEngineState>[0], string]>([
    [
      "not running",
      { running: false, passthrough: true, connected: true, readiness: DEFAULT_READINESS, voice: "ready" },
      "off",
    ],
    [
      "passthrough",
      { running: true, passthrough: true, connected: false, readiness: DEFAULT_READINESS, voice: "ready" },
      "live",
    ],
    [
      "not connected",
      { running: true, passthrough: false, connected: false, readiness: DEFAULT_READINESS, voice: "ready" },
      "connecting",
    ],
    [
      "known connecting",
      { running: true, passthrough: false, connected: true, readiness: known("connecting"), voice: "ready" },
      "connecting",
    ],
    [
      "known text ready",
      { running: true, passthrough: false, connected: true, readiness: known("text_ready"), voice: "ready" },
      "voice",
    ],
    [
      "known ready",
      { running: true, passthrough: false, connected: true, readiness: known("ready"), voice: "warming" },
      "live",
    ],
    [
      "unknown, voice warming",
      { running: true, passthrough: false, connected: true, readiness: DEFAULT_READINESS, voice: "warming" },
      "voice",
    ],
    [
      "unknown, voice ready",
      { running: true, passthrough: false, connected: true, readiness: DEFAULT_READINESS, voice: "ready" },
      "live",
    ],
  ])("barEngineState: %s", (_n, p, want) => {
    expect(barEngineState(p)).toBe(want);
  });

  it("preparation steps", () => {
    expect(
      prepSteps({ ...known("text_ready"), stt: "ready", mt: "down", voice: "starting" }, false, "warming"),
    ).toEqual({ stt: "ready", mt: "down", voice: "wait" });
    expect(prepSteps(DEFAULT_READINESS, true, "warming")).toEqual({ stt: "ready", mt: "ready", voice: "wait" });
    expect(prepSteps(DEFAULT_READINESS, false, "ready")).toEqual({ stt: "wait", mt: "wait", voice: "wait" });
  });
});

describe("voice preparation and filters", () => {
  it.each<[unknown, object | null]>([
    [
      { type: "voice_state", participant: "p", state: "capturing", progress_s: 6 },
      { participant: "p", voice: { state: "capturing", progressS: 6, needS: 30 } },
    ],
    [
      { type: "voice_state", participant: "p", state: "cloning", progress_s: -1, need_s: Infinity },
      { participant: "p", voice: { state: "cloning", progressS: 0, needS: 0 } },
    ],
    [{ type: "voice_state", state: "melting" }, null],
    [{ type: "roster" }, null],
  ])("parseVoiceState(%j)", (msg, want) => {
    expect(parseVoiceState(msg)).toEqual(want);
  });

  it("progress only while capturing with a positive need", () => {
    expect(voiceStateProgress({ state: "capturing", progressS: 15, needS: 30 })).toBe(0.5);
    expect(voiceStateProgress({ state: "capturing", progressS: 45, needS: 30 })).toBe(1);
    expect(voiceStateProgress({ state: "capturing", progressS: 15, needS: 0 })).toBe(0);
    expect(voiceStateProgress({ state: "cloning", progressS: 15, needS: 30 })).toBe(0);
  });

  it.each<[boolean, unknown, string, string | null, boolean]>([
    [false, { type: "ticket", voice: { state: "preparing" } }, "in", null, true],
    [true, { type: "ticket", voice: { state: "none" } }, "in", null, false],
    [true, { type: "ticket", voice: { state: "other" } }, "out", null, true],
    [false, { type: "voice_state", state: "preparing" }, "out", null, true],
    [false, { type: "voice_state", state: "preparing" }, "in", null, false],
    [false, { type: "voice_state", participant: "them", state: "preparing" }, "room", "me", false],
    [false, { type: "voice_state", participant: "me", state: "preparing" }, "room", "me", true],
    [true, { type: "partial" }, "out", null, true],
  ])("voicePreparing(%s, %j, %s, %s) = %s", (flag, msg, dir, own, want) => {
    expect(voicePreparing(flag, msg, dir, own)).toBe(want);
  });

  it.each<[unknown, object | null]>([
    [
      { shown: true, on: false, enrolled: true, mode: "log" },
      { shown: true, on: false, enrolled: true, mode: "log" },
    ],
    [
      { shown: true, on: true, enrolled: "yes", mode: "x" },
      { shown: true, on: true, enrolled: false, mode: "off" },
    ],
    [{ shown: 1, on: true }, null],
    [undefined, null],
  ])("parseSpeakerFilter(%j)", (v, want) => {
    expect(parseSpeakerFilter(v)).toEqual(want);
  });

  it("room info takes langs from names when the message lists none", () => {
    expect(
      parseRoomInfo({
        type: "room",
        names: [
          { name: "x".repeat(100), lang: "EN" },
          { name: "b", lang: "en" },
          { name: "c", lang: "" },
        ],
      }),
    ).toEqual({
      listeners: 3,
      langs: ["en"],
      names: [
        { name: "x".repeat(80), lang: "en" },
        { name: "b", lang: "en" },
        { name: "c", lang: "" },
      ],
      visibility: "",
    });
    expect(parseRoomInfo({ type: "room", listeners: -2 }).listeners).toBe(0);
  });
});
