import { describe, expect, it } from "vitest";
import {
  browserMeetingAction,
  dueReminders,
  featureOn,
  inMeetingText,
  languageBadge,
  meetingNotOver,
  meetingTimeLabel,
  minutesUntil,
  nextMeeting,
  orgFeatures,
  reminderKey,
  type BrowserMeetingInput,
  type Meeting,
} from "../../../../src/features/meetings/rules/meetings";

const MIN = 60_000;
const NOW = new Date(2026, 2, 10, 14, 0, 0).getTime();
const meeting = (id: string, startOffsetMin: number, durationMin = 30): Meeting => ({
  id,
  title: `M ${id}`,
  startsAt: NOW + startOffsetMin * MIN,
  durationMin,
});

describe("meeting times", () => {
  it("a 60-minute meeting begun 59 minutes ago is not over and is still the next one", () => {
    const m = meeting("a", -59, 60);
    expect(meetingNotOver(m, NOW)).toBe(true);
    expect(nextMeeting([m], NOW)).toBe(m);
    expect(meetingNotOver(meeting("b", -60, 60), NOW)).toBe(false);
  });

  it.each([
    [0.5, 1],
    [5, 5],
    [-3, 0],
    [10.01, 11],
  ])("minutesUntil a start %f minutes away is %i", (off, want) => {
    expect(minutesUntil(meeting("x", off), NOW)).toBe(want);
  });

  it("nextMeeting takes the first in list order within the window", () => {
    const list = [meeting("over", -40, 30), meeting("soon", 8), meeting("later", 9)];
    expect(nextMeeting(list, NOW)?.id).toBe("soon");
    expect(nextMeeting([meeting("far", 11)], NOW)).toBeNull();
    expect(nextMeeting([meeting("far", 11)], NOW, 15)?.id).toBe("far");
  });

  it.each([
    ["starts in exactly the lead", 5, true],
    ["began one minute ago", -1, true],
    ["began two minutes ago", -2, false],
    ["starts after the lead", 5.01, false],
  ])("with lead 5 a meeting that %s is due: %s", (_name, off, due) => {
    expect(dueReminders([meeting("m", off)], NOW, 5, new Set()).length).toBe(due ? 1 : 0);
  });

  it("a reminder already given, or a lead of 0, gives nothing", () => {
    const m = meeting("m", 3);
    expect(reminderKey(m)).toBe(`meeting:m:${m.startsAt}`);
    expect(dueReminders([m], NOW, 5, new Set([reminderKey(m)]))).toEqual([]);
    expect(dueReminders([m], NOW, 0, new Set())).toEqual([]);
  });

  it("labels a meeting of another day with the short weekday before the time", () => {
    const tomorrow = new Date(2026, 2, 11, 9, 5).getTime();
    const m: Meeting = { id: "t", title: "", startsAt: tomorrow, durationMin: 30 };
    const time = new Intl.DateTimeFormat("en-US", { hour: "2-digit", minute: "2-digit" }).format(tomorrow);
    const day = new Intl.DateTimeFormat("en-US", { weekday: "short" }).format(tomorrow);
    expect(meetingTimeLabel(m, NOW, "en-US")).toBe(`${day} ${time}`);
    expect(meetingTimeLabel(meeting("today", 30), NOW, "pt-BR")).toBe("14:30");
  });
});

describe("browser meeting", () => {
  const base: BrowserMeetingInput = {
    room: { inRoom: true, room: "abc-defg-hij", title: "Weekly" },
    running: true,
    inSala: false,
    busy: false,
    pausedFor: null,
    dismissed: null,
  };
  it.each<[string, Partial<BrowserMeetingInput>, "pause" | "resume" | null]>([
    ["running plain translation pauses", {}, "pause"],
    ["a dismissed room does not pause", { dismissed: "abc-defg-hij" }, null],
    ["a room of its own does not pause", { inSala: true }, null],
    ["starting or stopping does not pause", { busy: true }, null],
    ["a pause already recorded does not pause again", { pausedFor: "abc-defg-hij" }, null],
    ["an unknown room does nothing", { room: { inRoom: true, room: null, title: null } }, null],
    [
      "leaving after a pause resumes",
      { room: { inRoom: false, room: null, title: null }, running: false, pausedFor: "x" },
      "resume",
    ],
    [
      "leaving without a pause does nothing",
      { room: { inRoom: false, room: null, title: null }, running: false },
      null,
    ],
    [
      "leaving while busy waits",
      { room: { inRoom: false, room: null, title: null }, running: false, busy: true, pausedFor: "x" },
      null,
    ],
  ])("%s", (_n, change, want) => {
    expect(browserMeetingAction({ ...base, ...change })).toBe(want);
  });

  it("names the meeting when it has a title", () => {
    expect(inMeetingText("In {name}", "In a meeting", { inRoom: true, room: "r", title: "Weekly" })).toBe("In Weekly");
    expect(inMeetingText("In {name}", "In a meeting", { inRoom: true, room: "r", title: null })).toBe("In a meeting");
  });
});

describe("organisation features", () => {
  it.each<[unknown, boolean]>([
    [true, true],
    ["on", false],
    [null, false],
    [{ allowed: true, state: "off" }, false],
    [{ enabled: true }, true],
    [{ state: "on" }, true],
    [{ allowed: false, enabled: true }, false],
    [{}, false],
  ])("featureOn(%j) is %s", (v, want) => {
    expect(featureOn(v)).toBe(want);
  });

  it("aiAvatar comes from camera_face or avatar_bank", () => {
    expect(orgFeatures({ features: { avatar_bank: { allowed: true } } })).toEqual({ aiAvatar: true });
    expect(orgFeatures({ features: { camera_face: false } })).toEqual({ aiAvatar: false });
    expect(orgFeatures({})).toEqual({ aiAvatar: false });
  });

  it("badges languages", () => {
    expect(languageBadge("auto")).toBe("Auto");
    expect(languageBadge("pt-PT")).toBe("PT-PT");
  });
});
