// The records of captions: a room's caption lines with their translations
// and partials, and the captions window's items.
import { describe, expect, it } from "vitest";
import {
  applyCaptionTranslation,
  applyRoomCaption,
  emptyRoomCaptions,
  engineCaptionItem,
  meetingCaptionItem,
  prunePartials,
  pushCaption,
  type CaptionItem,
  type RoomCaptions,
} from "../../../../src/features/captions/records";

describe("room captions", () => {
  const caption = (o: object) => ({ type: "caption", speaker: "me", src_lang: "pt", ...o });

  it("a final own caption then its translation keeps one line with the translation", () => {
    let c = applyRoomCaption(
      emptyRoomCaptions(),
      caption({ final: true, seq: 7, lang: "pt", text: "olá", self: true }),
      1000,
    );
    c = applyRoomCaption(
      c,
      {
        type: "caption_tr",
        seq: 7,
        speaker: "me",
        src_lang: "pt",
        src: "olá",
        lang: "en",
        text: "hello",
        translations: { fr: "salut", de: " " },
      },
      1100,
    );
    expect(c.finals).toHaveLength(1);
    expect(c.finals[0]!.tr).toEqual({ en: "hello", fr: "salut" });
  });

  it("a translation first creates the own line, and the later final keeps it", () => {
    let c = applyCaptionTranslation(
      emptyRoomCaptions(),
      { type: "caption_tr", seq: 3, speaker: "me", src_lang: "pt", src: "bom dia", lang: "en", text: "good morning" },
      1000,
    );
    expect(c.finals[0]).toMatchObject({
      key: "3-pt",
      self: true,
      final: true,
      text: "bom dia",
      tr: { en: "good morning" },
    });
    c = applyRoomCaption(c, caption({ final: true, seq: 3, lang: "pt", text: "bom dia!", self: true }), 1200);
    expect(c.finals).toHaveLength(1);
    expect(c.finals[0]).toMatchObject({ text: "bom dia!", tr: { en: "good morning" } });
  });

  it("a translation without text or seq changes nothing", () => {
    const c = emptyRoomCaptions();
    expect(applyCaptionTranslation(c, { type: "caption_tr", seq: 1, lang: "en", text: "  " }, 0)).toBe(c);
    expect(applyCaptionTranslation(c, { type: "caption_tr", lang: "en", text: "x" }, 0)).toBe(c);
  });

  it("partials: non-blank replaces, blank keeps, a final removes the speaker's partial", () => {
    let c = applyRoomCaption(emptyRoomCaptions(), caption({ speaker: "bo", text: "hel" }), 0);
    c = applyRoomCaption(c, caption({ speaker: "bo", text: "  " }), 100);
    expect(c.partials.bo?.text).toBe("hel");
    c = applyRoomCaption(c, caption({ speaker: "bo", final: true, seq: 1, lang: "en", text: "hello" }), 200);
    expect(c.partials.bo).toBeUndefined();
    expect(c.finals[0]!.key).toBe("1-en");
  });

  it("a partial older than 6 seconds is pruned; a prune that drops nothing returns the same value", () => {
    const c = applyRoomCaption(emptyRoomCaptions(), caption({ speaker: "bo", text: "hi" }), 0);
    expect(prunePartials(c, 6000)).toBe(c);
    expect(prunePartials(c, 6001).partials).toEqual({});
  });

  it("partials of speakers gone quiet do not pile up as new speakers talk", () => {
    let c: RoomCaptions = emptyRoomCaptions();
    for (let i = 0; i < 1000; i++) c = applyRoomCaption(c, caption({ speaker: `s${i}`, text: "x" }), i * 1000);
    expect(Object.keys(c.partials).length).toBeLessThanOrEqual(7);
  });

  it("finals are cut to 60, newest first, the same key replaced", () => {
    let c: RoomCaptions = emptyRoomCaptions();
    for (let i = 0; i < 70; i++)
      c = applyRoomCaption(c, caption({ final: true, seq: i, lang: "en", text: `t${i}` }), i);
    c = applyRoomCaption(c, caption({ final: true, seq: 65, lang: "en", text: "again" }), 100);
    expect(c.finals).toHaveLength(60);
    expect(c.finals[0]!.text).toBe("again");
    expect(c.finals.filter((l) => l.key === "65-en")).toHaveLength(1);
  });
});

describe("captions window items", () => {
  const item = (key: string, text: string, src = ""): CaptionItem => ({
    key,
    source: "translate",
    name: "",
    self: false,
    srcLang: "",
    src,
    text,
    at: 0,
  });

  it("pushCaption skips blank items, replaces by key, keeps 40", () => {
    const list: CaptionItem[] = [];
    expect(pushCaption(list, item("a", " ", ""))).toBe(list);
    let l: CaptionItem[] = [];
    for (let i = 0; i < 45; i++) l = pushCaption(l, item(`k${i}`, "x"));
    l = pushCaption(l, item("k44", "y"));
    expect(l).toHaveLength(40);
    expect(l[0]!.text).toBe("y");
  });

  it("builds items from meeting and engine events", () => {
    expect(
      meetingCaptionItem({ seq: 4, self: true, srcLang: "pt", lang: "en", name: "Ana", src: "oi", text: "hi" }, 9),
    ).toEqual({
      key: "m-4-1-en",
      source: "meeting",
      name: "Ana",
      self: true,
      srcLang: "pt",
      src: "oi",
      text: "hi",
      at: 9,
    });
    expect(
      engineCaptionItem(
        "room",
        { type: "caption", final: true, seq: 2, lang: "fr", text: "salut", display_name: "Bo", src_lang: "en" },
        1,
      ),
    ).toMatchObject({ key: "s-2-fr", source: "sala", src: "salut" });
    expect(engineCaptionItem("room", { type: "caption", final: false, seq: 2, text: "x" }, 1)).toBeNull();
    expect(
      engineCaptionItem("in", { type: "sentence", seq: 5, src: "hello", dst: "olá", src_lang: "en" }, 1),
    ).toMatchObject({ key: "t-in-5", self: false, text: "olá" });
    expect(engineCaptionItem("out", { type: "partial", text: "x" }, 1)).toBeNull();
  });
});
