// The reminders' clock ticks only while a meeting is near; otherwise it waits
// for the next one to come near.
import { describe, expect, it } from "vitest";
import { REMINDER_REST_MS, REMINDER_TICK_MS, reminderClockWait } from "../../../../src/features/agenda/reminders";
import type { Meeting } from "../../../../src/platform/backend/records";

const MIN = 60_000;
const NOW = new Date(2026, 2, 10, 14, 0, 0).getTime();
const at = (startMin: number, durationMin = 30): Meeting => ({
  id: `m${startMin}`,
  title: "",
  startsAt: NOW + startMin * MIN,
  durationMin,
  visibility: "private",
  status: "scheduled",
  url: "",
});

describe("reminderClockWait", () => {
  it.each([
    ["no meeting", [], 5, null],
    ["only meetings that are over", [at(-60, 30)], 5, null],
    ["one running", [at(-20, 30)], 5, REMINDER_TICK_MS],
    ["one in ten minutes (the soon card)", [at(10)], 5, REMINDER_TICK_MS],
    ["one in 15 minutes with a lead of 15", [at(15)], 15, REMINDER_TICK_MS],
    ["one in 10 minutes and 30 s: until it is ten minutes ahead", [at(10.5)], 5, 30_000],
    ["one in 20 minutes with a lead of 15: until it is 15 minutes ahead", [at(20)], 15, REMINDER_REST_MS],
    ["one in 10 minutes and 20 s with the lead off", [at(10 + 1 / 3)], 0, 20_000],
    ["one over and one in 10.5 minutes", [at(-60, 30), at(10.5)], 5, 30_000],
    ["one in an hour: the longest rest", [at(60)], 5, REMINDER_REST_MS],
  ])("%s", (_, meetings, lead, want) => {
    expect(reminderClockWait(meetings, NOW, lead)).toBe(want);
  });
});
