import { describe, expect, it } from "vitest";
import type { Meeting } from "../../../../src/platform/backend/records";
import {
  GRID_PX,
  blockBox,
  initialScrollHour,
  isOver,
  isRunning,
  layoutDay,
  periodLabel,
  readAgendaView,
  stepAnchor,
  viewRange,
  weekStartsOnSunday,
} from "../../../../src/features/agenda/rules/calendar";

const MIN = 60_000;
const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const meeting = (
  id: string,
  startsAt: number,
  durationMin: number,
  status: Meeting["status"] = "scheduled",
): Meeting => ({
  id,
  title: id,
  startsAt,
  durationMin,
  visibility: "private",
  status,
  url: `https://rooms.example/${id}`,
});
const ymd = (d: Date) => `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;

describe("which days a view shows", () => {
  it.each([
    ["pt-BR", true],
    ["en-US", true],
    ["zh-Hans", true],
    ["ar", true],
    ["de", false],
    ["en-GB", false],
    ["fr", false],
  ])("in %s the week starts on Sunday: %s", (locale, sunday) => {
    expect(weekStartsOnSunday(locale)).toBe(sunday);
    // Wednesday 4 March 2026: its week starts on the 1st (Sunday) or the 2nd (Monday).
    const r = viewRange("week", at(2026, 3, 4, 15), locale);
    expect(ymd(r.from)).toBe(sunday ? "2026-3-1" : "2026-3-2");
    expect(r.days).toHaveLength(7);
    expect(r.to.getTime() - r.from.getTime()).toBeGreaterThanOrEqual(7 * 24 * 60 * MIN - 60 * MIN);
  });

  it("a month whose 1st is the first weekday still shows 42 days, from that 1st", () => {
    // 1 March 2026 is a Sunday: the first day of a pt-BR week.
    const r = viewRange("month", at(2026, 3, 20), "pt-BR");
    expect(ymd(r.from)).toBe("2026-3-1");
    expect(r.days).toHaveLength(42);
    expect(ymd(r.days[41]!)).toBe("2026-4-11");
    // For de the grid begins on Monday 23 February.
    expect(ymd(viewRange("month", at(2026, 3, 20), "de").from)).toBe("2026-2-23");
  });

  it("a day is its own 24 hours; steps move a day, a week, or to the 1st of the next month", () => {
    const day = viewRange("day", at(2026, 3, 4, 15, 30), "de");
    expect([ymd(day.from), ymd(day.to), day.days.length]).toEqual(["2026-3-4", "2026-3-5", 1]);
    expect(ymd(stepAnchor("day", at(2026, 3, 1), -1))).toBe("2026-2-28");
    expect(ymd(stepAnchor("week", at(2026, 3, 4), 1))).toBe("2026-3-11");
    expect(ymd(stepAnchor("month", at(2026, 1, 31), 1))).toBe("2026-2-1");
    expect(ymd(stepAnchor("month", at(2026, 1, 31), -1))).toBe("2025-12-1");
  });

  it("reads the stored view: day and month as they are, anything else the week", () => {
    expect([readAgendaView("day"), readAgendaView("month"), readAgendaView("year"), readAgendaView(null)]).toEqual([
      "day",
      "month",
      "week",
      "week",
    ]);
  });

  it("writes the period the view covers, first letter upper-cased", () => {
    const a = at(2026, 3, 4);
    expect(periodLabel("day", viewRange("day", a, "pt-BR"), a, "pt-BR")).toBe("Quarta-feira, 4 de março de 2026");
    expect(periodLabel("month", viewRange("month", a, "de"), a, "de")).toBe("März 2026");
    expect(periodLabel("week", viewRange("week", a, "en-US"), a, "en-US")).toBe("Mar 1 – Mar 7, 2026");
  });
});

describe("a day's meetings in the time grid", () => {
  const day = at(2026, 3, 4);

  it("three meetings that overlap in a chain share two columns, each half a day wide", () => {
    const blocks = layoutDay(
      [
        meeting("c", at(2026, 3, 4, 11), 60),
        meeting("a", at(2026, 3, 4, 10), 60),
        meeting("b", at(2026, 3, 4, 10, 30), 60),
      ],
      day,
    );
    expect(blocks.map((b) => [b.meeting.id, b.column, b.columns])).toEqual([
      ["a", 0, 2],
      ["b", 1, 2],
      ["c", 0, 2],
    ]);
  });

  it("a meeting that starts after the cluster's last end starts a new one", () => {
    const blocks = layoutDay(
      [
        meeting("a", at(2026, 3, 4, 9), 120),
        meeting("b", at(2026, 3, 4, 9, 30), 30),
        meeting("c", at(2026, 3, 4, 11), 30),
      ],
      day,
    );
    expect(blocks.map((b) => [b.meeting.id, b.column, b.columns])).toEqual([
      ["a", 0, 2],
      ["b", 1, 2],
      ["c", 0, 1],
    ]);
  });

  it("a meeting at 23:45 for 30 minutes covers the day's last 15 minutes, drawn 22 pixels high at the bottom", () => {
    const [b] = layoutDay([meeting("late", at(2026, 3, 4, 23, 45), 30)], day);
    expect([b!.start, b!.length]).toEqual([23 * 60 + 45, 15]);
    expect(blockBox(b!)).toEqual({ top: GRID_PX - 22, height: 22 });
  });

  it("a meeting of 5 minutes is drawn 22 pixels high; an hour is 52 pixels less the 2 between blocks", () => {
    const [short, hour] = layoutDay([meeting("s", at(2026, 3, 4, 8), 5), meeting("h", at(2026, 3, 4, 9), 60)], day);
    expect(blockBox(short!)).toEqual({ top: 8 * 52 + 1, height: 22 });
    expect(blockBox(hour!)).toEqual({ top: 9 * 52 + 1, height: 50 });
  });

  it("leaves out the meetings of other days", () => {
    expect(layoutDay([meeting("y", at(2026, 3, 3, 23, 59), 60), meeting("t", at(2026, 3, 5, 0), 60)], day)).toEqual([]);
  });
});

describe("where the grid starts and how a meeting looks", () => {
  it("scrolls to an hour and a half before now on today, else an hour before the first meeting, else 8", () => {
    const week = viewRange("week", at(2026, 3, 4), "de").days;
    expect(initialScrollHour(week, [], at(2026, 3, 4, 10, 30))).toBe(9);
    expect(initialScrollHour(week, [], at(2026, 3, 4, 1))).toBe(0);
    const next = viewRange("week", at(2026, 3, 11), "de").days;
    expect(initialScrollHour(next, [meeting("m", at(2026, 3, 12, 13, 30), 30)], at(2026, 3, 4, 10))).toBe(12.5);
    expect(initialScrollHour(next, [meeting("m", at(2026, 3, 12, 23), 30)], at(2026, 3, 4, 10))).toBe(17);
    expect(initialScrollHour(next, [], at(2026, 3, 4, 10))).toBe(8);
  });

  it("runs from its start until start + duration unless ended; is over when ended or past", () => {
    const m = meeting("m", at(2026, 3, 4, 10), 30);
    expect(isRunning(m, at(2026, 3, 4, 10, 29))).toBe(true);
    expect(isRunning(m, at(2026, 3, 4, 10, 30))).toBe(false);
    expect(isRunning({ ...m, status: "ended" }, at(2026, 3, 4, 10, 5))).toBe(false);
    expect(isOver(m, at(2026, 3, 4, 10, 30))).toBe(true);
    expect(isOver({ ...m, status: "ended" }, at(2026, 3, 4, 9))).toBe(true);
    expect(isRunning({ ...m, durationMin: 0 }, at(2026, 3, 4, 10, 0) + 30_000)).toBe(true);
  });
});
