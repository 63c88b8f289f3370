import { describe, expect, it } from "vitest";
import {
  applyCaptionTranslation,
  applyRoomCaption,
  applySpeaking,
  applyVoiceState,
  emptyRoomCaptions,
  engineCaptionItem,
  eventLink,
  fillInvite,
  formatClock,
  initials,
  meetingCaptionItem,
  newRoomId,
  parseRoomCode,
  parseRoster,
  prunePartials,
  pushCaption,
  randomRoomId,
  roomErrorKey,
  roomLinkAction,
  roomRejoinAllowed,
  roomWebLink,
  roomsPath,
  roomsUrl,
  type CaptionItem,
  type RoomCaptions,
} from "../../../../src/features/meetings/rules/rooms";
import { EVENTS_BASE, ROOMS_BASE, MAKER_DOMAIN } from "../../../../src/platform/sites";

describe("room ids and codes", () => {
  it("newRoomId always gives 3-4-3 lower-case letters", () => {
    for (let i = 0; i < 500; i++) expect(newRoomId()).toMatch(/^[a-z]{3}-[a-z]{4}-[a-z]{3}$/);
  });

  it("randomRoomId maps the random values to letters", () => {
    const values = [0, 0.999999, 0.5, 0.04, 0.08, 0.12, 0.16, 0.2, 0.24, 0.28];
    let i = 0;
    expect(randomRoomId(() => values[i++]!)).toBe("azn-bcde-fgh");
  });

  it.each<[string, { room: string; hear: string } | null]>([
    ["velmora://sala/abc-defg-hij?hear=FR", { room: "abc-defg-hij", hear: "fr" }],
    ["VELMORA://sala/abc-defg-hij/", { room: "abc-defg-hij", hear: "" }],
    ["https://rooms.example.com/s/abc-defg-hij/extra", { room: "abc-defg-hij", hear: "" }],
    ["https://rooms.example.com/team/abc-defg-hij?hear=xx", { room: "abc-defg-hij", hear: "" }],
    ["  abc-defg-hij  ", { room: "abc-defg-hij", hear: "" }],
    ["room?hear=pt-pt", { room: "room", hear: "pt-PT" }],
    ["ab", null],
    ["", null],
    ["has space", null],
    ["https://rooms.example.com/s/", null],
  ])("parseRoomCode(%j)", (text, want) => {
    expect(parseRoomCode(text)).toEqual(want);
  });

  it.each<[string, object, object, string]>([
    ["invalid link", { room: "x", invalid: true, go: true }, { running: true, currentRoom: "x" }, "open"],
    ["same room running, even with go", { room: "abcd", go: true }, { running: true, currentRoom: "abcd" }, "ignore"],
    ["another room running", { room: "abcd" }, { running: true, currentRoom: "efgh" }, "ask"],
    ["plain translation running", { room: "abcd" }, { running: true, currentRoom: "" }, "ask"],
    // A link never joins by itself: go=1 too brings the user to the join step.
    ["go while signed in", { room: "abcd", go: true }, { running: false, currentRoom: "" }, "open"],
    ["plain link", { room: "abcd" }, { running: false, currentRoom: "" }, "open"],
  ])("roomLinkAction: %s", (_n, link, ctx, want) => {
    expect(roomLinkAction(link as never, ctx as never)).toBe(want);
  });

  it("maps room error codes and rejoin", () => {
    expect(roomErrorKey("room_full")).toBe("sala.error.room_full");
    expect(roomErrorKey("boom")).toBeNull();
    expect(roomRejoinAllowed("replaced")).toBe(true);
    expect(roomRejoinAllowed("boom")).toBe(true);
    expect(roomRejoinAllowed("room_ended")).toBe(false);
  });

  it("formats clocks and initials", () => {
    expect(formatClock(75_000)).toBe("1:15");
    expect(formatClock(5_400)).toBe("0:05");
    expect(initials("ana maria souza")).toBe("AS");
    expect(initials("  ")).toBe("?");
    expect(initials("élodie")).toBe("É");
  });

  it("points room and event links at the right site", () => {
    expect(roomWebLink("", "abc")).toBe(`${ROOMS_BASE}/abc`);
    expect(roomWebLink(`https://app.${MAKER_DOMAIN}`, "abc")).toBe(`${ROOMS_BASE}/abc`);
    expect(roomWebLink("http://localhost:3000//", "abc")).toBe("http://localhost:3000/rooms/abc");
    expect(roomWebLink(`https://${MAKER_DOMAIN}.evil.test`, "abc")).toBe(`https://${MAKER_DOMAIN}.evil.test/rooms/abc`);
    expect(fillInvite("Join {url} ({url}) $&", "", "abc")).toBe(`Join ${ROOMS_BASE}/abc ({url}) $&`);
    expect(eventLink("", "abc")).toBe(`${EVENTS_BASE}/s/abc`);
    expect(eventLink("https://ev.test/", "abc")).toBe("https://ev.test/s/abc");
    expect(roomsPath(null)).toBe("/new");
    expect(roomsUrl(roomsPath("abc"))).toBe(`${ROOMS_BASE}/abc`);
    expect(roomsUrl("new")).toBe(`${ROOMS_BASE}/new`);
  });
});

describe("roster", () => {
  const rosterEvent = {
    type: "roster",
    participants: [
      {
        participant_id: "p1",
        display_name: "Ana",
        role: "participant",
        speaks: "pt",
        hears: "en",
        owner: true,
        voice_state: "capturing",
      },
      { participant_id: "p2", display_name: "Bo", role: "listener", hears: "fr", voice_state: "weird" },
      { display_name: "no id" },
    ],
    langs: ["pt", 3, "fr"],
    listeners: 2,
  };

  it("reads participants with their voice state", () => {
    const r = parseRoster(rosterEvent);
    expect(r.participants.map((p) => [p.id, p.role, p.speaks, p.owner, p.voice])).toEqual([
      ["p1", "participant", "pt", true, { state: "capturing", progressS: 0, needS: 30 }],
      ["p2", "listener", null, false, null],
    ]);
    expect(r.langs).toEqual(["pt", "fr"]);
    expect(r.listeners).toBe(2);
    expect(parseRoster({ type: "stats" })).toEqual({ participants: [], langs: [], listeners: 0 });
  });

  it("applies speaking and voice-state events to the member", () => {
    const r = parseRoster(rosterEvent);
    const s = applySpeaking(r, { type: "speaking", participant_id: "p2", speaking: true });
    expect(s.participants[1]!.speaking).toBe(true);
    expect(applySpeaking(r, { type: "speaking", participant_id: "nobody", speaking: true })).toBe(r);
    const v = applyVoiceState(r, {
      type: "voice_state",
      participant: "p1",
      state: "capturing",
      progress_s: 12,
      need_s: 24,
    });
    expect(v.participants[0]!.voice).toEqual({ state: "capturing", progressS: 12, needS: 24 });
  });
});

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
