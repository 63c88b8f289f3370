// The readers of the back end's rows and the web application's replies, as
// tables of good and bad records: a record the views can use reads in full,
// anything odd reads as empty or is dropped, never thrown at a view.
import { describe, expect, it } from "vitest";
import {
  pickGenericCatalog,
  presenceBody,
  readVoiceChoice,
  toAvatarBank,
  toBackendUser,
  toBrowserRoom,
  toCatalog,
  toEvents,
  toFaceLoop,
  toFacePrefs,
  toGenericPicks,
  toLiveRooms,
  toMeetings,
  toMembers,
  toOneMeeting,
  toPreparedVoice,
  toProfile,
  toRegisteredRoom,
  toSpeakerFilter,
  toVoices,
  writeFacePrefs,
} from "../../../../src/platform/backend/records";

const ROOMS = "https://rooms.test";

describe("voices and their picks", () => {
  it("reads voice rows old and new, dropping another provider's and empty ones", () => {
    const rows = [
      {
        id: "1",
        name: "Mine",
        provider_voice_id: " pv-1 ",
        kind: "generic",
        is_active: true,
        created_at: "2026-01-01",
      },
      { id: "2", name: "Clone", provider_voice_id: "pv-2", kind: "other" },
      { id: "3", name: "Older", voice_id: "old-3", provider: "velmora" },
      { id: "4", name: "Unnamed provider", voice_id: "old-4", provider: "" },
      { id: "5", name: "Elsewhere", voice_id: "x-5", provider: "otherco" },
      { id: "6", name: "Blank", provider_voice_id: "   " },
      "not a row",
    ];
    expect(toVoices(rows).map((v) => [v.id, v.providerVoiceId, v.kind, v.isActive])).toEqual([
      ["1", "pv-1", "generic", true],
      ["2", "pv-2", "cloned", false],
      ["3", "old-3", "cloned", false],
      ["4", "old-4", "cloned", false],
    ]);
    expect(toVoices({ not: "a list" })).toEqual([]);
  });

  it.each([
    [
      { gender: "female", voice_id: "v", rank: 2 },
      { gender: "f", providerVoiceId: "v", position: 2 },
    ],
    [
      { gender: "m", provider_voice_id: " w ", position: 3 },
      { gender: "m", providerVoiceId: "w", position: 3 },
    ],
    [
      { gender: "male", voice_id: "v", rank: "first" },
      { gender: "m", providerVoiceId: "v", position: 1 },
    ],
    [{ gender: "x", voice_id: "v" }, null],
    [{ gender: "f", voice_id: "" }, null],
  ])("the pick %j reads %j", (row, want) => {
    expect(toGenericPicks([row])).toEqual(want ? [want] : []);
  });

  it("offers at most four generic voices of each gender, those with a preview first, men first", () => {
    const e = (gender: string, n: number, preview: boolean) => ({
      voiceId: `${gender}${n}`,
      name: `${gender} ${n}`,
      gender,
      accent: "US",
      previewUrl: preview ? `https://p.test/${gender}${n}` : "",
    });
    const catalog = [
      e("female", 1, false),
      e("female", 2, true),
      ...[1, 2, 3, 4, 5].map((n) => e("male", n, n % 2 === 0)),
      e("female", 3, false),
      e("female", 4, false),
      e("female", 5, true),
    ];
    expect(pickGenericCatalog(catalog).map((v) => v.providerVoiceId)).toEqual([
      "male2",
      "male4",
      "male1",
      "male3",
      "female2",
      "female5",
      "female1",
      "female3",
    ]);
  });

  it.each([
    [
      {
        key: "vt-pt-f-01",
        name: " Bia ",
        gender: "female",
        sampleUrl: "https://s.test/a.mp3",
        country: "br",
        region: " SP ",
      },
      {
        key: "vt-pt-f-01",
        name: "Bia",
        gender: "female",
        sampleUrl: "https://s.test/a.mp3",
        country: "BR",
        region: "SP",
      },
    ],
    [
      { key: "k", name: "N", gender: "robot", sampleUrl: "http://s.test/a.mp3", country: "BRA", region: "" },
      { key: "k", name: "N", gender: null, sampleUrl: null },
    ],
    [
      { key: "k", name: "N", region: "x".repeat(61) },
      { key: "k", name: "N", gender: null, sampleUrl: null },
    ],
    [{ key: "has space", name: "N" }, null],
    [{ key: "k".repeat(101), name: "N" }, null],
    [{ key: "k", name: "  " }, null],
    [{ key: "k", name: "n".repeat(81) }, null],
  ])("the catalogue entry %j reads %j", (row, want) => {
    expect(toCatalog([row])).toEqual(want ? [want] : []);
  });

  it.each([
    ["own", "own"],
    ["auto", "auto"],
    ["female", "female"],
    ["bank:vt-pt-f-01", "bank:vt-pt-f-01"],
    ["bank:", null],
    ["bank:has space", null],
    ["Own", null],
    [7, null],
  ])("the voice choice %j reads %j", (v, want) => expect(readVoiceChoice(v)).toBe(want));

  it.each([
    [
      { shown: true, on: true, enrolled: true, mode: "drop" },
      { shown: true, on: true, enrolled: true, mode: "drop" },
    ],
    [
      { shown: true, on: false, enrolled: "yes", mode: "loud" },
      { shown: true, on: false, enrolled: false, mode: "off" },
    ],
    [{ shown: "true", on: true }, null],
    [null, null],
  ])("the speaker filter %j reads %j", (v, want) => expect(toSpeakerFilter(v)).toEqual(want));

  it.each([
    [
      { recordingId: "r1", cleaned: true, quality: { grade: "good" }, afterUrl: "blob:x" },
      { recordingId: "r1", cleaned: true, quality: { grade: "good" }, qualityAfter: null, afterUrl: "blob:x" },
    ],
    [
      { recordingId: "r2", cleaned: "yes", afterUrl: 5 },
      { recordingId: "r2", cleaned: false, quality: null, qualityAfter: null, afterUrl: null },
    ],
    [{ cleaned: true }, null],
  ])("the prepared recording %j reads %j", (v, want) => expect(toPreparedVoice(v)).toEqual(want));
});

describe("the user and the profile", () => {
  it("takes the first name of the metadata and an https picture only", () => {
    const session = (meta: Record<string, unknown>) => ({
      access_token: "tok",
      user: { id: "u1", email: "ana@example.com", user_metadata: meta },
    });
    expect(toBackendUser(session({ full_name: " ", name: "Ana Lima", picture: "https://p.test/a.png" }))).toEqual({
      id: "u1",
      email: "ana@example.com",
      accessToken: "tok",
      name: "Ana Lima",
      avatarUrl: "https://p.test/a.png",
    });
    const odd = toBackendUser(session({ display_name: "n".repeat(90), avatar_url: "http://p.test/a.png" }))!;
    expect([odd.name.length, odd.avatarUrl]).toEqual([80, ""]);
    expect(toBackendUser({ access_token: "tok" })).toBeNull();
    expect(toBackendUser(null)).toBeNull();
  });

  it("falls back to the e-mail for a user without a profile row or a display name", () => {
    const user = { id: "u1", email: "ana@example.com" };
    expect(toProfile(null, user)).toEqual({
      id: "u1",
      displayName: "ana@example.com",
      email: "ana@example.com",
      uiLocale: null,
      speakLang: null,
      listenLang: null,
    });
    expect(toProfile({ id: "u1", display_name: "", ui_locale: "de", speak_lang: 3 }, user)).toMatchObject({
      displayName: "ana@example.com",
      uiLocale: "de",
      speakLang: null,
    });
  });
});

describe("the camera's avatars", () => {
  it("reads preferences, and writes the camera back when no avatar is chosen", () => {
    expect(
      toFacePrefs({ source: "bank_avatar", avatar_id: "a1", variation: "v2", video_types: ["talk-neutral", "dance"] }),
    ).toEqual({ source: "bank_avatar", avatarId: "a1", variation: "v2", videoTypes: ["talk-neutral"] });
    expect(toFacePrefs({ source: "hologram", variation: "z9", video_types: ["dance"] })).toEqual({
      source: "camera",
      avatarId: null,
      variation: null,
      videoTypes: null,
    });
    expect(toFacePrefs({ available: false, source: "own_avatar" })).toBeNull();
    expect(writeFacePrefs({ source: "bank_avatar", avatarId: null, variation: "a1", videoTypes: null })).toEqual({
      source: "camera",
    });
  });

  it.each([
    [
      200,
      { frames_url: "https://f.test/a", bytes: 100, frames: 50, fps: 90 },
      { ok: true, url: "https://f.test/a", bytes: 100, frames: 50, fps: 25 },
    ],
    [
      200,
      { frames_url: "https://f.test/a", bytes: 0, fps: 29.6 },
      { ok: true, url: "https://f.test/a", bytes: null, frames: 0, fps: 30 },
    ],
    [200, {}, { ok: false, code: "failed" }],
    [403, {}, { ok: false, code: "face_not_allowed" }],
    [404, {}, { ok: false, code: "avatar_not_found" }],
    [409, {}, { ok: false, code: "loop_missing" }],
    [503, {}, { ok: false, code: "unavailable" }],
    [500, {}, { ok: false, code: "failed" }],
  ])("a loop answered %i %j reads %j", (status, body, want) => expect(toFaceLoop(status, body)).toEqual(want));

  it("reads the avatar bank, with a variation of its own for an avatar that lists none usable", () => {
    expect(toAvatarBank({ available: false, allowed: true, bank: [{ id: "a" }] })).toEqual({
      available: false,
      allowed: false,
      bank: [],
    });
    const bank = toAvatarBank({
      available: true,
      bank: [
        {
          id: "av1",
          gender: "female",
          age_band: "36-50",
          suggested_voices: { "PT-BR": "v1", en: "", toolonglanguage: "v3" },
          poster_url: "https://p.test/av1.jpg",
          variations: [
            {
              id: "v1",
              video_types: ["talk-neutral", "talk-agree"],
              preview_urls: { "talk-neutral": "https://p.test/n.mp4" },
            },
            { id: "v2", video_types: ["talk-agree"] },
            { id: "zz", video_types: ["talk-neutral"] },
          ],
        },
        { id: "av2", preview_url: "https://p.test/av2.mp4", age_band: "99" },
        { name: "no id" },
      ],
    });
    expect(bank.allowed).toBe(false);
    expect(bank.bank).toEqual([
      {
        id: "av1",
        name: "Avatar",
        gender: "female",
        voices: { "pt-br": "v1" },
        ageBand: "36-50",
        status: "ready",
        variations: [
          {
            id: "v1",
            photo: "https://p.test/av1.jpg",
            videos: { "talk-neutral": "https://p.test/n.mp4", "talk-agree": null },
          },
        ],
      },
      {
        id: "av2",
        name: "Avatar",
        gender: null,
        voices: {},
        ageBand: "25-35",
        status: "ready",
        variations: [{ id: "a1", photo: "", videos: { "talk-neutral": "https://p.test/av2.mp4" } }],
      },
    ]);
  });
});

describe("meetings and rooms", () => {
  const meeting = (over: Record<string, unknown>) => ({
    id: "abc-defg-hij",
    starts_at: "2026-05-01T10:00:00Z",
    ...over,
  });

  it("reads meetings in start order, 60 minutes by default, with the rooms address for a missing link", () => {
    const reply = {
      meetings: [
        meeting({ id: "b", starts_at: "2026-05-01T12:00:00Z", duration_min: 0, url: "ftp://x", status: "live" }),
        meeting({
          id: "a",
          duration_min: 30,
          url: "https://m.test/a",
          visibility: "public",
          venue: "phone",
          title: " T ",
        }),
        meeting({ id: "c", status: "ended" }),
        meeting({ id: "d", starts_at: "soon" }),
        meeting({ id: 5 }),
      ],
    };
    expect(toMeetings(reply, ROOMS, false)).toEqual([
      {
        id: "a",
        startsAt: Date.parse("2026-05-01T10:00:00Z"),
        durationMin: 30,
        title: "T",
        visibility: "public",
        status: "scheduled",
        url: "https://m.test/a",
        venue: "phone",
      },
      {
        id: "b",
        startsAt: Date.parse("2026-05-01T12:00:00Z"),
        durationMin: 60,
        title: "",
        visibility: "private",
        status: "live",
        url: `${ROOMS}/b`,
      },
    ]);
    // The range form keeps the ended ones.
    expect(toMeetings(reply, ROOMS, true).map((m) => m.id)).toEqual(["a", "c", "b"]);
  });

  it.each([
    [{ id: "abc-defg-hij", url: "https://m.test/x" }, "abc-defg-hij"],
    [{ id: "abc-defg-hij" }, "invalid room reply"],
    [{ id: "", url: "https://m.test/x" }, "invalid room reply"],
    [{ id: "abc-defg-hij", url: "mailto:x" }, "invalid room reply"],
  ])("one meeting replied as %j reads as %s", (reply, want) => {
    let got: string;
    try {
      got = toOneMeeting(reply, ROOMS).id;
    } catch (e) {
      got = (e as Error).message;
    }
    expect(got).toBe(want);
  });

  it("lists live rooms with people in them and a usable id", () => {
    const rooms = toLiveRooms(
      {
        rooms: [
          { id: "room-1", participants: 2.7, role: "org", title: " Sync ", owner_name: " Ana " },
          { id: "room-2", participants: 0 },
          { id: "abc", participants: 3 },
          { id: "room/4", participants: 3 },
          { id: "room-5", participants: "3" },
          { id: "room-6", participants: 1, role: "admin", visibility: "public", url: "https://r.test/6" },
        ],
      },
      ROOMS,
    );
    expect(rooms).toEqual([
      {
        id: "room-1",
        title: "Sync",
        ownerName: "Ana",
        visibility: "private",
        role: "org",
        participants: 2,
        url: `${ROOMS}/room-1`,
      },
      {
        id: "room-6",
        title: "",
        ownerName: "",
        visibility: "public",
        role: "guest",
        participants: 1,
        url: "https://r.test/6",
      },
    ]);
  });

  it("reads members, events, a registered room and the browser's room", () => {
    expect(
      toMembers({
        members: [
          { user_id: "u1", name: "Ana", status: "approved" },
          { user_id: "u2", status: "maybe" },
          { name: "no id" },
        ],
      }).map((m) => [m.userId, m.status]),
    ).toEqual([
      ["u1", "approved"],
      ["u2", "pending"],
    ]);
    expect(
      toEvents({
        events: [
          { slug: "a", url: "https://e.test/a", state: "live", created_at: "2026-01-01" },
          { slug: "b", url: "https://e.test/b", state: "gone", created_at: "2026-02-01" },
          { slug: "c" },
        ],
      }).map((e) => [e.slug, e.state]),
    ).toEqual([
      ["b", "ended"],
      ["a", "live"],
    ]);
    expect(toRegisteredRoom({ visibility: "public", active: 0, event: { slug: "s" } }, "asked")).toEqual({
      id: "asked",
      visibility: "public",
      active: true,
      url: "",
      event: null,
    });
    expect(
      toRegisteredRoom(
        { id: "r", active: false, url: "https://e.test/r", event: { slug: "s", url: "https://e.test/s" } },
        "asked",
      ),
    ).toEqual({
      id: "r",
      visibility: "private",
      active: false,
      url: "https://e.test/r",
      event: { slug: "s", url: "https://e.test/s" },
    });
    expect(toBrowserRoom({ in_room: true, room: "abc-defg-hij", title: ` ${"t".repeat(90)} ` })).toEqual({
      inRoom: true,
      room: "abc-defg-hij",
      title: "t".repeat(80),
    });
    for (const odd of [{ in_room: true, room: "ABC-defg-hij" }, { in_room: "true", room: "abc-defg-hij" }, {}])
      expect(toBrowserRoom(odd)).toEqual({ inRoom: false, room: null, title: null });
  });

  it.each([
    [
      { version: "", room: "room-1" },
      { version: "0.0.0", room: "room-1" },
    ],
    [
      { version: "1.2.3", room: "a room!" },
      { version: "1.2.3", room: null },
    ],
    [
      { version: "v".repeat(40), room: null, offline: true as const },
      { version: "v".repeat(32), room: null, offline: true },
    ],
  ])("presence %j is sent as %j", (p, want) => expect(presenceBody(p)).toEqual(want));
});
