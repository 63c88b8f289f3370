import { describe, expect, it } from "vitest";
import {
  CALL_OFFER_AFTER_MS,
  NO_CALL,
  callDetected,
  callOffered,
  currentMeetingRoom,
  dotConnection,
  duckKey,
  presenceRoom,
  trayTone,
} from "../../../../src/features/duties/rules";

const closed = { open: false, room: "", title: "" };

describe("the meeting room the user sits in", () => {
  it("is the browser's room first, else the meeting window's real room, else none", () => {
    const browser = { inRoom: true, room: "abc-defg-hij", title: "Weekly" };
    const window = { open: true, room: "xyz-abcd-efg", title: "" };
    expect(currentMeetingRoom(browser, window)).toBe(browser);
    expect(currentMeetingRoom({ inRoom: false, room: null, title: null }, window)).toEqual({
      inRoom: true,
      room: "xyz-abcd-efg",
      title: null,
    });
    expect(currentMeetingRoom({ inRoom: false, room: null, title: null }, { ...window, room: "new" }).inRoom).toBe(
      false,
    );
    expect(currentMeetingRoom({ inRoom: false, room: null, title: null }, closed).inRoom).toBe(false);
  });

  it("presence names the room of ours, else the meeting window's", () => {
    expect(presenceRoom("abc-defg-hij", { open: true, room: "xyz-abcd-efg" })).toBe("abc-defg-hij");
    expect(presenceRoom("", { open: true, room: "xyz-abcd-efg" })).toBe("xyz-abcd-efg");
    expect(presenceRoom("", { open: true, room: "new" })).toBeNull();
    expect(presenceRoom("", closed)).toBeNull();
  });
});

describe("the tray's colour", () => {
  it.each([
    ["alert", "ready", "alert"],
    ["busy", null, "busy"],
    ["on", "ready", "on"],
    ["listening", "ready", "on"],
    ["on", "connecting", "busy"],
    ["listening", "reconnecting", "busy"],
    ["off", "ready", "off"],
  ])("engine %s with connection %s gives %s", (kind, conn, tone) => {
    expect(trayTone(kind, conn)).toBe(tone);
  });

  it("a lane that is ready while the bar still prepares shows as connecting", () => {
    expect(dotConnection("connecting", "ready")).toBe("connecting");
    expect(dotConnection("live", "ready")).toBe("ready");
    expect(dotConnection("off", null)).toBeNull();
  });
});

describe("ducking the call", () => {
  const phone = (r: string) => r.startsWith("ph_");
  it.each([
    ["in a room with a call", "abc-defg-hij", "zoom", null, "zoom"],
    ["no room", "", "zoom", null, null],
    ["no call", "abc-defg-hij", null, null, null],
    ["a phone call's room", "ph_0123", "zoom", null, null],
    ["the room ducking was turned off for", "abc-defg-hij", "zoom", "abc-defg-hij", null],
  ])("%s", (_name, room, callKey, duckOffRoom, want) => {
    expect(duckKey({ room, callKey, isPhoneRoom: phone, duckOffRoom })).toBe(want);
  });
});

describe("the call offer", () => {
  it("offers a call seen for 20 s outside a meeting, once per key until dismissed", () => {
    let s = callDetected(NO_CALL, "zoom", 1000);
    expect(callOffered(s, 1000 + CALL_OFFER_AFTER_MS - 1, false)).toBe(false);
    expect(callOffered(s, 1000 + CALL_OFFER_AFTER_MS, false)).toBe(true);
    expect(callOffered(s, 1000 + CALL_OFFER_AFTER_MS, true)).toBe(false);
    // The same key again keeps its start; a dismissal holds for that key only.
    expect(callDetected(s, "zoom", 50_000)).toBe(s);
    s = { ...s, dismissed: "zoom" };
    expect(callOffered(s, 100_000, false)).toBe(false);
    const other = callDetected(s, "meet", 100_000);
    expect(other).toEqual({ key: "meet", since: 100_000, dismissed: null });
    expect(callDetected(other, null, 110_000)).toEqual(NO_CALL);
  });
});
