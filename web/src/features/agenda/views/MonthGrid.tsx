// The month view: six weeks of days, each with its first two meetings and a
// way into the day when it holds more.
import { useMemo } from "react";
import { uiText } from "../../../platform/i18n/locale";
import type { Meeting } from "../../../platform/backend/records";
import { mergeClasses } from "../../../ui/kit";
import { isOver, isRunning, sameDay, timeText } from "../rules/calendar";
import { meetingTooltip } from "./TimeGrid";

export function MonthGrid({
  days,
  month,
  meetings,
  now,
  locale,
  selectedId,
  onSelect,
  onOpenDay,
}: {
  days: readonly Date[];
  /** The anchor's month (0-11): days of other months are faint. */
  month: number;
  meetings: readonly Meeting[];
  now: number;
  locale: string;
  selectedId: string | null;
  onSelect: (m: Meeting) => void;
  onOpenDay: (day: Date) => void;
}) {
  const weekday = useMemo(() => new Intl.DateTimeFormat(locale, { weekday: "short" }), [locale]);
  const byDay = useMemo(
    () => days.map((d) => meetings.filter((m) => sameDay(m.startsAt, d)).sort((a, b) => a.startsAt - b.startsAt)),
    [days, meetings],
  );
  return (
    <div data-month-grid="" className="flex min-h-0 flex-1 flex-col">
      <div className="grid shrink-0 grid-cols-7 border-b border-line">
        {days.slice(0, 7).map((d) => (
          <div key={d.getTime()} className="py-1.5 text-center text-caption text-muted">
            {weekday.format(d)}
          </div>
        ))}
      </div>
      <div className="grid min-h-0 flex-1 grid-cols-7 grid-rows-6">
        {days.map((d, i) => {
          const list = byDay[i]!;
          const today = sameDay(d, now);
          const outside = d.getMonth() !== month;
          const more = list.length - 2;
          return (
            <div
              key={d.getTime()}
              data-month-day={`${d.getMonth() + 1}-${d.getDate()}`}
              data-outside={outside ? "" : undefined}
              className={mergeClasses(
                "flex min-h-0 min-w-0 flex-col gap-0.5 overflow-hidden border-s border-b border-line p-1",
                outside && "opacity-45",
              )}
            >
              <button
                type="button"
                data-open-day=""
                onClick={() => onOpenDay(d)}
                className={mergeClasses(
                  "inline-flex size-6 shrink-0 cursor-default items-center justify-center self-start rounded-pill text-caption font-semibold hover:bg-surface-2",
                  "focus-visible:shadow-[var(--focus)] focus-visible:outline-none",
                  today && "bg-accent text-on-accent hover:bg-accent-2",
                )}
              >
                {d.getDate()}
              </button>
              {list.slice(0, 2).map((m) => {
                const running = isRunning(m, now);
                return (
                  <button
                    key={m.id + m.startsAt}
                    type="button"
                    data-month-meeting={m.id}
                    title={meetingTooltip(m, locale)}
                    onClick={() => onSelect(m)}
                    className={mergeClasses(
                      "flex min-w-0 cursor-default items-center gap-1 rounded-xs px-1 text-start text-micro",
                      "focus-visible:shadow-[var(--focus)] focus-visible:outline-none",
                      running
                        ? "bg-accent text-on-accent"
                        : isOver(m, now)
                          ? "text-muted hover:bg-surface-2"
                          : "bg-accent-soft text-ink hover:bg-surface-3",
                      selectedId === m.id && "ring-1 ring-ink",
                    )}
                  >
                    <span className="shrink-0 tabular-nums">{timeText(m.startsAt, locale)}</span>
                    <span dir="auto" className="min-w-0 truncate font-semibold">
                      {m.title || uiText("agenda.untitled")}
                    </span>
                  </button>
                );
              })}
              {more > 0 ? (
                <button
                  type="button"
                  data-month-more={more}
                  onClick={() => onOpenDay(d)}
                  className="cursor-default self-start rounded-xs px-1 text-micro text-muted hover:text-ink focus-visible:shadow-[var(--focus)] focus-visible:outline-none"
                >
                  {uiText("cal.more", { n: more })}
                </button>
              ) : null}
            </div>
          );
        })}
      </div>
    </div>
  );
}
