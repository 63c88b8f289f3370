import { describe, expect, it } from "vitest";
import {
  captionOpacity,
  emptyLiveState,
  freshCaptions,
  isScrolledToBottom,
  linePairs,
  liveLine,
  liveOnEvent,
  liveOnSession,
  nextCaptionTick,
  olderHistory,
  roomFinalPairs,
  roomLiveLine,
  sentencePairs,
  speakerInitials,
  stepOpacity,
  type CaptionLine,
  type CaptionPair,
  type LiveState,
} from "../../../../src/features/captions/model";
import { emptyRoomCaptions, type CaptionLineData, type RoomCaptions } from "../../../../src/features/captions/records";

const line = (over: Partial<CaptionLine>): CaptionLine => ({
  key: "k",
  source: "meeting",
  name: "",
  self: false,
  srcLang: "de",
  src: "",
  text: "",
  at: 1000,
  ...over,
});

describe("speakerInitials", () => {
  it.each([
    ["Ana", "A"],
    ["ana maria souza", "AS"],
    ["  joão \t silva  ", "JS"],
    ["  ", ""],
    ["", ""],
    [null, ""],
    ["émile zola", "ÉZ"],
  ])("%j gives %j", (name, want) => expect(speakerInitials(name)).toBe(want));
});

describe("linePairs", () => {
  it.each<[string, Partial<CaptionLine>, Partial<CaptionPair>]>([
    [
      "source and translation",
      { name: "Hans Müller", src: "Hallo", text: "Olá" },
      { name: "Hans", initials: "HM", src: "Hallo", dst: "Olá", same: false },
    ],
    ["no source: one line of the text", { name: "Hans", src: "", text: "Olá" }, { src: "Olá", dst: "", same: true }],
    ["source equal to the text: one line", { src: "Olá", text: "Olá" }, { src: "Olá", dst: "", same: true }],
    [
      "own line: no name or initials",
      { self: true, name: "Me Myself", src: "oi", text: "hi" },
      { name: "", initials: "", src: "oi", dst: "hi" },
    ],
    ["no text, only the source", { src: "Hallo", text: "" }, { src: "Hallo", dst: "", same: false }],
    ["voice end carried over", { src: "a", text: "b", voiceUntil: 5000 }, { voiceUntil: 5000 }],
  ])("%s", (_, over, want) => {
    expect(linePairs([line(over)])[0]).toMatchObject({ mtPending: false, at: 1000, ...want });
  });
});

describe("sentencePairs", () => {
  const langs = { mine: "pt", target: "en" };
  it.each([
    [
      "own sentence with translation",
      { direction: "out", src: "oi", dst: "hi" },
      { self: true, srcLang: "pt", src: "oi", dst: "hi", same: false, mtPending: false },
    ],
    [
      "heard sentence takes the target language",
      { direction: "in", src: "hi", dst: "oi" },
      { self: false, srcLang: "en" },
    ],
    [
      "the sentence's own language wins",
      { direction: "in", src: "hallo", dst: "oi", srcLang: "de" },
      { srcLang: "de" },
    ],
    [
      "translation pending hides a filled dst",
      { direction: "out", src: "oi", dst: "hi", mtPending: true },
      { src: "oi", dst: "", same: false, mtPending: true },
    ],
    [
      "no source: the translation as the only line",
      { direction: "out", src: "", dst: "hi" },
      { src: "hi", dst: "", same: true },
    ],
    [
      "no source while pending is not one line",
      { direction: "out", src: "", dst: "", mtPending: true },
      { same: false },
    ],
  ])("%s", (_, s, want) => {
    const p = sentencePairs([{ key: "t-out-1", at: 5, voiceUntil: null, ...s }], langs)[0];
    expect(p).toMatchObject({ key: "t-out-1", name: "", initials: "", at: 5, ...want });
  });
});

const final = (over: Partial<CaptionLineData>): CaptionLineData => ({
  key: "1-pt",
  seq: 1,
  speaker: "s1",
  name: "Hans Peter Müller",
  srcLang: "de",
  lang: "pt",
  text: "Olá",
  src: "Hallo",
  final: true,
  self: false,
  at: 10,
  ...over,
});

describe("roomFinalPairs", () => {
  it.each<[string, Partial<CaptionLineData>, string, Partial<CaptionPair>]>([
    [
      "another speaker, translated",
      {},
      "pt",
      { self: false, name: "Hans", initials: "HM", src: "Hallo", dst: "Olá", same: false },
    ],
    ["another speaker whose text equals the source", { src: "Olá" }, "pt", { src: "Olá", dst: "", same: true }],
    [
      "another speaker in the caption's own language",
      { lang: "de", srcLang: "de", text: "Hallo" },
      "pt",
      { src: "Hallo", dst: "", same: true },
    ],
    [
      "own final with the wanted translation",
      { self: true, src: "oi", text: "oi", srcLang: "pt", tr: { en: "hi", de: "hallo" } },
      "de",
      { self: true, name: "", initials: "", src: "oi", dst: "hallo", same: false },
    ],
    ["own final falls back to the first translation", { self: true, src: "oi", tr: { en: "hi" } }, "fr", { dst: "hi" }],
    ["own final without translations", { self: true, src: "", text: "oi" }, "en", { src: "oi", dst: "", same: true }],
  ])("%s", (_, over, lang, want) => {
    const c: RoomCaptions = { finals: [final(over)], partials: {} };
    expect(roomFinalPairs(c, lang)[0]).toMatchObject(want);
  });

  it("keeps the order of the finals", () => {
    const c: RoomCaptions = { finals: [final({ key: "2-pt" }), final({ key: "1-pt" })], partials: {} };
    expect(roomFinalPairs(c, "pt").map((p) => p.key)).toEqual(["2-pt", "1-pt"]);
  });
});

describe("roomLiveLine", () => {
  const partial = (speaker: string, at: number, over: Partial<CaptionLineData> = {}): CaptionLineData =>
    final({ key: `p-${speaker}`, speaker, final: false, at, ...over });
  it("takes the newest partial, leaving out the user's own when asked", () => {
    const c: RoomCaptions = {
      finals: [],
      partials: { a: partial("a", 10, { name: "ana lima" }), me: partial("me", 20, { self: true, name: "Me" }) },
    };
    expect(roomLiveLine(c, false)).toMatchObject({ key: "p-me", self: true, name: "", initials: "" });
    expect(roomLiveLine(c, true)).toEqual({
      key: "p-a",
      self: false,
      name: "ana",
      initials: "AL",
      srcLang: "de",
      text: "Olá",
    });
  });
  it("gives none for no partials or a blank newest text", () => {
    expect(roomLiveLine(emptyRoomCaptions(), false)).toBeNull();
    expect(roomLiveLine({ finals: [], partials: { a: partial("a", 1, { text: "  " }) } }, false)).toBeNull();
  });
});

describe("caption timing", () => {
  it.each([
    [0, 1],
    [-5, 1],
    [26_000, 1],
    [27_000, 0.75],
    [29_000, 0.25],
    [30_000, 0],
    [45_000, 0],
    [Number.NaN, 1],
  ])("age %d ms gives opacity %d", (age, want) => {
    expect(captionOpacity(100_000 - age, 100_000)).toBeCloseTo(want);
  });

  it("drops captions of 30 s and older from the fresh ones", () => {
    const lines = [{ at: 70_001 }, { at: 70_000 }, { at: 73_000 }];
    expect(freshCaptions(lines, 100_000)).toEqual([{ at: 70_001 }, { at: 73_000 }]);
  });

  it.each<[string, number[], number | null]>([
    ["until the first line starts fading", [95_000, 90_000], 16_000],
    ["a fading line ticks every 250 ms", [73_000], 250],
    ["the last moments of a fading line", [70_100], 100],
    ["never below 16 ms", [70_005], 16],
    ["nothing left to fade", [60_000], null],
    ["no lines", [], null],
  ])("next tick: %s", (_, ats, want) => {
    expect(
      nextCaptionTick(
        ats.map((at) => ({ at })),
        100_000,
      ),
    ).toBe(want);
  });

  it.each([
    [0, 1],
    [1, 0.6],
    [2, 0.45],
    [7, 0.45],
    [-3, 1],
  ])("step %d has opacity %d", (step, want) => {
    expect(stepOpacity(step)).toBe(want);
  });
});

describe("history and scrolling", () => {
  const pair = (key: string) => ({ key }) as CaptionPair;
  it("leaves out the current pairs and turns the rest oldest first", () => {
    expect(
      olderHistory([pair("d"), pair("c"), pair("b"), pair("a")], [pair("d"), pair("c")]).map((p) => p.key),
    ).toEqual(["a", "b"]);
  });
  it.each([
    [1000, 800, 200, true],
    [1000, 792, 200, true],
    [1000, 791, 200, false],
    [100, 0, 200, true],
  ])("content %d scrolled to %d in %d: at the bottom %s", (scrollHeight, scrollTop, clientHeight, want) => {
    expect(isScrolledToBottom({ scrollHeight, scrollTop, clientHeight })).toBe(want);
  });
});

describe("live line", () => {
  const ev = (s: LiveState, direction: string, event: unknown, now: number) => liveOnEvent(s, direction, event, now);

  it("follows a lane's partials with the lane's language, until its sentence", () => {
    let s = liveOnSession(emptyLiveState(), { direction: "out", src: "pt", state: "ready" });
    s = ev(s, "out", { type: "partial", text: "olá mun" }, 1000);
    expect(liveLine(s, 1000)).toEqual({
      live: { key: "live-out", self: true, name: "", initials: "", srcLang: "pt", text: "olá mun", closing: false },
      closesIn: 1220,
    });
    s = ev(s, "out", { type: "sentence", seq: 1, src: "olá mundo" }, 1500);
    expect(liveLine(s, 1500).live).toBeNull();
  });

  it("does not restart closing for the same text; a changed text does", () => {
    let s = ev(emptyLiveState(), "in", { type: "partial", text: "hello" }, 0);
    const same = ev(s, "in", { type: "partial", text: "hello" }, 1000);
    expect(same).toBe(s);
    expect(liveLine(same, 1200).live?.closing).toBe(true);
    s = ev(s, "in", { type: "partial", text: "hello there" }, 1000);
    expect(liveLine(s, 1200)).toMatchObject({ live: { closing: false, self: false }, closesIn: 1020 });
    expect(liveLine(s, 2200).live?.closing).toBe(true);
  });

  it("removes a lane's entry on a blank partial", () => {
    const s = ev(emptyLiveState(), "out", { type: "partial", text: "oi" }, 0);
    expect(liveLine(ev(s, "out", { type: "partial", text: "  " }, 10), 10).live).toBeNull();
  });

  it("shows the entry that changed last across lanes and room speakers", () => {
    let s = ev(emptyLiveState(), "out", { type: "partial", text: "eu" }, 0);
    s = ev(
      s,
      "room",
      { type: "caption", speaker: "p7", text: "guten tag", display_name: "hans müller", src_lang: "de" },
      50,
    );
    expect(liveLine(s, 60).live).toMatchObject({
      key: "room-p7",
      name: "hans",
      initials: "HM",
      srcLang: "de",
      self: false,
    });
    s = ev(s, "room", { type: "caption", speaker: "p7", text: "guten tag", final: true }, 70);
    expect(liveLine(s, 80).live?.key).toBe("live-out");
  });

  it("room entries: own speech has no name; blank text or a speaker that is not a text changes nothing", () => {
    let s = ev(
      emptyLiveState(),
      "room",
      { type: "caption", speaker: "me", self: true, text: "oi", display_name: "Eu Mesmo" },
      5,
    );
    expect(liveLine(s, 5).live).toMatchObject({ self: true, name: "", initials: "" });
    s = ev(s, "room", { type: "caption", speaker: "me", text: " " }, 6);
    expect(liveLine(s, 6).live).toBeNull();
    const before = emptyLiveState();
    expect(ev(before, "room", { type: "caption", speaker: 7, text: "x" }, 1)).toBe(before);
  });

  it.each<[string, unknown[], Record<string, number>]>([
    ["audio_start guesses 8 s of voice", [{ type: "audio_start", seq: 4 }], { "t-out-4": 18_000, "t-out-4@": 10_000 }],
    [
      "audio_end ends at its start plus the duration",
      [
        { type: "audio_start", seq: 4 },
        { type: "audio_end", seq: 4, duration_s: 3 },
      ],
      { "t-out-4": 13_000, "t-out-4@": 10_000 },
    ],
    [
      "audio_end without a start ends at now plus the duration",
      [{ type: "audio_end", seq: 2, duration_s: 1.5 }],
      { "t-out-2": 11_500 },
    ],
    ["audio_end without a duration ends now", [{ type: "audio_end", seq: 2, duration_s: "x" }], { "t-out-2": 10_000 }],
    ["a missing seq leaves its part empty", [{ type: "audio_start" }], { "t-out-": 18_000, "t-out-@": 10_000 }],
  ])("voice: %s", (_, events, want) => {
    let s = emptyLiveState();
    for (const e of events) s = ev(s, "out", e, 10_000);
    expect(s.voice).toEqual(want);
  });

  it("an audio_end before its voice started never ends in the past", () => {
    let s = ev(emptyLiveState(), "in", { type: "audio_start", seq: 1 }, 0);
    s = ev(s, "in", { type: "audio_end", seq: 1, duration_s: 1 }, 5000);
    expect(s.voice["t-in-1"]).toBe(5000);
  });

  it("keeps the voices of the last minute only, however long the session", () => {
    let s = emptyLiveState();
    // An hour of sentences, one every 2 s, each spoken for 1.5 s.
    for (let seq = 1; seq <= 1800; seq++) {
      const at = seq * 2000;
      s = ev(s, "out", { type: "audio_start", seq }, at);
      s = ev(s, "out", { type: "audio_end", seq, duration_s: 1.5 }, at + 100);
    }
    expect(Object.keys(s.voice).length).toBeLessThanOrEqual(2 * 31);
    expect(s.voice["t-out-1800"]).toBe(1800 * 2000 + 1500);
    expect(s.voice["t-out-1780"]).toBe(1780 * 2000 + 1500);
    expect(s.voice["t-out-1"]).toBeUndefined();
  });

  it("ignores events it does not read", () => {
    const s = emptyLiveState();
    for (const [d, e] of [
      ["out", "text"],
      ["out", { type: "stats" }],
      ["room", { type: "roster" }],
      ["x", { type: "partial", text: "a" }],
    ] as const)
      expect(ev(s, d, e, 1)).toBe(s);
    expect(liveOnSession(s, { direction: "room", src: "pt" })).toBe(s);
  });
});
