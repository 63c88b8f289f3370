import { describe, expect, it } from "vitest";
import {
  applySpeaking,
  applyVoiceState,
  eventLink,
  fillInvite,
  formatClock,
  initials,
  newRoomId,
  parseRoomCode,
  parseRoster,
  randomRoomId,
  roomErrorKey,
  roomLinkAction,
  roomRejoinAllowed,
  roomWebLink,
  roomsPath,
  roomsUrl,
} from "../../../../src/features/meetings/rules/rooms";
import { EVENTS_BASE, ROOMS_BASE, MAKER_DOMAIN, reportSites } from "../../../../src/platform/sites";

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

  it("gives no room address a build without a rooms site does not have", () => {
    reportSites({ webUrl: "", roomsUrl: "" });
    try {
      expect(roomWebLink("", "abc")).toBe("");
      expect(roomWebLink(`https://app.${MAKER_DOMAIN}`, "abc")).toBe("");
      expect(roomsUrl("/abc")).toBe("");
      // A web application of its own keeps the rooms under it.
      expect(roomWebLink("http://localhost:3000", "abc")).toBe("http://localhost:3000/rooms/abc");
      reportSites({ webUrl: "", roomsUrl: "https://rooms.example.org/" });
      expect(roomWebLink("", "abc")).toBe("https://rooms.example.org/abc");
      expect(roomsUrl("new")).toBe("https://rooms.example.org/new");
    } finally {
      reportSites(null);
    }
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
