// Opening a meeting in the meeting window: the hand-off that carries the
// session over, its one retry after a renewal, and what the user is told.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  formatMeetingElapsed,
  meetingPath,
  openMeetingRoom,
  type MeetingAccount,
  type MeetingPort,
} from "../../../../src/features/meetings/meetingWindow";
import { ROOMS_BASE, reportSites } from "../../../../src/platform/sites";

function port(): MeetingPort & { seen: string[] } {
  const seen: string[] = [];
  return {
    seen,
    inShell: true,
    openMeeting: async (room, url) => void seen.push(`open ${room} ${url}`),
    showLogin: async () => void seen.push("login"),
    toast: async (t) => void seen.push(`toast ${t}`),
    openTab: (url) => void seen.push(`tab ${url}`),
  };
}

function account(answers: (string | Error)[], renewed = false): MeetingAccount & { asked: string[][] } {
  const asked: string[][] = [];
  return {
    asked,
    user: { id: "u" },
    webUrl: "https://web.test",
    renewSession: vi.fn(async () => renewed),
    backend: {
      webHandoffUrl: async (webUrl, next, target) => {
        asked.push([webUrl, next, target ?? ""]);
        const a = answers.shift()!;
        if (a instanceof Error) throw a;
        return a;
      },
    },
  };
}

describe("meeting paths and times", () => {
  it.each([
    ["new", "/new?embed=app"],
    ["abc-defg-hij", "/abc-defg-hij?embed=app"],
    ["a b/c?d", "/a%20b%2Fc%3Fd?embed=app"],
  ])("meetingPath(%s)", (id, path) => expect(meetingPath(id)).toBe(path));

  it.each([
    [3725, "1:02:05"],
    [65, "1:05"],
    [5, "0:05"],
    [-3, "0:00"],
  ])("%i seconds read %s", (s, text) => expect(formatMeetingElapsed(1000, 1000 + s * 1000)).toBe(text));
});

describe("openMeetingRoom", () => {
  it("a signed-out user opens the plain rooms address, with no hand-off", async () => {
    const p = port();
    const a = { ...account([]), user: null };
    expect(await openMeetingRoom(a, "abc-defg-hij", p)).toBe(true);
    expect(a.asked).toEqual([]);
    expect(p.seen).toEqual([`open abc-defg-hij ${ROOMS_BASE}/abc-defg-hij?embed=app`]);
  });

  it("a first failure with HTTP 401 and a renewed session asks again and opens the meeting", async () => {
    const p = port();
    const a = account([new Error("HTTP 401"), "https://rooms.test/x?t=1"], true);
    expect(await openMeetingRoom(a, "new", p)).toBe(true);
    expect(a.asked).toEqual([
      ["https://web.test", "/new?embed=app", "rooms"],
      ["https://web.test", "/new?embed=app", "rooms"],
    ]);
    expect(p.seen).toEqual(["open new https://rooms.test/x?t=1"]);
  });

  it("an expired session that cannot be renewed says so and brings up the sign-in window", async () => {
    const p = port();
    const a = account([new Error("session_expired")], false);
    expect(await openMeetingRoom(a, "abc-defg-hij", p)).toBe(false);
    expect(a.asked).toHaveLength(1);
    expect(p.seen).toEqual(["toast Your session ended. Sign in again to open the meeting.", "login"]);
  });

  it("two failures of another kind toast a retry hint and open no sign-in window", async () => {
    const p = port();
    const a = account([new Error("HTTP 502"), new Error("handoff returned no url")]);
    expect(await openMeetingRoom(a, "abc-defg-hij", p)).toBe(false);
    expect(p.seen).toEqual(["toast Could not open the meeting. Try again."]);
  });

  // What the application reports of the build's addresses decides, one rule for every opening: the
  // hosted back end hands a signed-in user over from the web application; the demo back end and a
  // signed-out user open the rooms site itself. Without that address the user is told so, and
  // nothing is asked or opened that could only fail.
  describe.each([
    ["hosted, signed in", "supabase", true, { web: "", rooms: "https://rooms.test" }, false],
    ["hosted, signed in", "supabase", true, { web: "https://web.test", rooms: "" }, true],
    ["demo, signed in", "mock", true, { web: "https://web.test", rooms: "" }, false],
    ["demo, signed in", "mock", true, { web: "", rooms: "https://rooms.test" }, true],
    ["signed out", "supabase", false, { web: "https://web.test", rooms: "" }, false],
    ["signed out", "supabase", false, { web: "", rooms: "https://rooms.test" }, true],
  ] as const)("%s, with the build's addresses %j", (_who, mode, signedIn, sites, opens) => {
    afterEach(() => reportSites(null));

    it(opens ? "opens the meeting" : "says the build has no web address", async () => {
      reportSites({ webUrl: sites.web, roomsUrl: sites.rooms });
      const p = port();
      const base = account(["https://rooms.test/handed?t=1"]);
      const a = {
        ...base,
        webUrl: sites.web,
        user: signedIn ? base.user : null,
        backend: { ...base.backend!, mode },
      };
      expect(await openMeetingRoom(a, "abc-defg-hij", p)).toBe(opens);
      if (!opens) {
        expect(base.asked).toEqual([]);
        expect(p.seen).toEqual(["toast This build has no web address set up, so this can't open here."]);
      } else {
        const url = signedIn ? "https://rooms.test/handed?t=1" : "https://rooms.test/abc-defg-hij?embed=app";
        expect(p.seen).toEqual([`open abc-defg-hij ${url}`]);
      }
    });
  });

  it("outside the application the address opens in a browser tab", async () => {
    const p = { ...port(), inShell: false };
    const a = account(["https://rooms.test/y"]);
    expect(await openMeetingRoom(a, "abc-defg-hij", p)).toBe(true);
    expect(p.seen).toEqual(["tab https://rooms.test/y"]);
  });
});
