// The day and week views: a header row of days over a scrolling 24-hour grid
// (52 pixels an hour) with the meetings as blocks in their columns and a red
// line at the current time across today.
import { useLayoutEffect, useMemo, useRef } from "react";
import { uiText } from "../../../platform/i18n/locale";
import type { Meeting } from "../../../platform/backend/records";
import { mergeClasses } from "../../../ui/kit";
import {
  GRID_PX,
  HOUR_PX,
  TWO_LINES_PX,
  blockBox,
  blockSpan,
  hourLabel,
  initialScrollHour,
  isOver,
  isRunning,
  layoutDay,
  meetingEnd,
  sameDay,
  startOfDay,
  timeText,
  type DayBlock,
} from "../rules/calendar";

const GUTTER_PX = 52;

export function meetingTooltip(m: Meeting, locale: string): string {
  return `${m.title || uiText("agenda.untitled")} · ${timeText(m.startsAt, locale)}–${timeText(meetingEnd(m), locale)}`;
}

function Block({
  block,
  now,
  locale,
  selected,
  onSelect,
}: {
  block: DayBlock;
  now: number;
  locale: string;
  selected: boolean;
  onSelect: (m: Meeting) => void;
}) {
  const m = block.meeting;
  const { top, height } = blockBox(block);
  const span = blockSpan(block);
  const running = isRunning(m, now);
  const over = !running && isOver(m, now);
  const title = m.title || uiText("agenda.untitled");
  const time = running ? `${uiText("cal.now")} · ${timeText(m.startsAt, locale)}` : timeText(m.startsAt, locale);
  const twoLines = height >= TWO_LINES_PX;
  return (
    <button
      type="button"
      data-block={m.id}
      data-state={running ? "running" : over ? "over" : "planned"}
      data-column={block.column}
      data-columns={block.columns}
      title={meetingTooltip(m, locale)}
      onClick={() => onSelect(m)}
      className={mergeClasses(
        "absolute flex cursor-default overflow-hidden rounded-xs border-s-2 px-1.5 text-start text-caption",
        "focus-visible:shadow-[var(--focus)] focus-visible:outline-none",
        twoLines ? "py-1" : "items-center",
        running
          ? "z-10 border-accent-2 bg-accent text-on-accent shadow-float"
          : over
            ? "border-line-strong bg-surface-2 text-muted hover:bg-surface-3"
            : "border-accent bg-accent-soft text-ink hover:bg-surface-3",
        selected && "ring-2 ring-ink",
      )}
      style={{ top, height, insetInlineStart: span.left, width: span.width }}
    >
      {/* On one line the title comes first; a time that does not fit beside it wraps out of sight whole. */}
      <span
        className={mergeClasses(
          "flex min-w-0 flex-1",
          twoLines ? "flex-col" : "h-(--lh-caption) flex-wrap items-center gap-x-1.5 overflow-hidden",
        )}
      >
        {/* A title keeps its own direction, so a Latin title in an Arabic page is cut at its end. */}
        <span dir="auto" className="max-w-full min-w-0 truncate font-semibold">
          {title}
        </span>
        <span className={mergeClasses("shrink-0 whitespace-nowrap", running ? "" : "text-muted")}>{time}</span>
      </span>
    </button>
  );
}

export function TimeGrid({
  days,
  meetings,
  now,
  locale,
  selectedId,
  onSelect,
}: {
  days: readonly Date[];
  meetings: readonly Meeting[];
  now: number;
  locale: string;
  selectedId: string | null;
  onSelect: (m: Meeting) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const daysKey = days.map((d) => d.getTime()).join(",");
  const layouts = useMemo(() => days.map((d) => layoutDay(meetings, d)), [days, meetings]);
  const weekday = useMemo(() => new Intl.DateTimeFormat(locale, { weekday: "short" }), [locale]);

  // The first time the grid shows a set of days it scrolls to where the day's interest lies.
  const meetingsRef = useRef(meetings);
  meetingsRef.current = meetings;
  const nowRef = useRef(now);
  nowRef.current = now;
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTop = initialScrollHour(days, meetingsRef.current, nowRef.current) * HOUR_PX;
    // Only a new set of days scrolls; new answers and the ticking clock leave the user's scroll alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [daysKey]);

  const nowDate = new Date(now);
  const nowTop = ((now - startOfDay(now).getTime()) / 3_600_000) * HOUR_PX;

  return (
    <div
      ref={scroller}
      data-time-grid={days.length === 1 ? "day" : "week"}
      data-grid-scroll=""
      className="min-h-0 flex-1 overflow-y-auto"
    >
      {/* The day heads scroll with the grid's width (its scroll bar included) and stay on top. */}
      <div className="sticky top-0 z-30 flex border-b border-line bg-bg" style={{ paddingInlineStart: GUTTER_PX }}>
        {days.map((d) => {
          const today = sameDay(d, nowDate);
          return (
            <div
              key={d.getTime()}
              data-day-head={d.getDate()}
              data-today={today ? "" : undefined}
              className="flex flex-1 items-center justify-center gap-1.5 border-s border-line py-1.5 text-caption"
            >
              <span className="text-muted">{weekday.format(d)}</span>
              <span
                className={mergeClasses(
                  "inline-flex size-6 items-center justify-center rounded-pill text-body font-semibold",
                  today && "bg-accent text-on-accent",
                )}
              >
                {d.getDate()}
              </span>
            </div>
          );
        })}
      </div>
      <div className="relative flex" style={{ height: GRID_PX }}>
        <div className="relative shrink-0" style={{ width: GUTTER_PX }} aria-hidden="true">
          {Array.from({ length: 24 }, (_, h) => (
            <span
              key={h}
              className="absolute end-2 -translate-y-1/2 text-micro text-subtle"
              style={{ top: h * HOUR_PX }}
            >
              {hourLabel(h, locale)}
            </span>
          ))}
        </div>
        <div className="relative flex flex-1">
          {Array.from({ length: 24 }, (_, h) => (
            <div
              key={h}
              aria-hidden="true"
              className="pointer-events-none absolute inset-x-0 border-t border-line/60"
              style={{ top: h * HOUR_PX }}
            />
          ))}
          {days.map((d, i) => {
            const today = sameDay(d, nowDate);
            return (
              <div
                key={d.getTime()}
                data-day={d.getDate()}
                className={mergeClasses("relative flex-1 border-s border-line", today && "bg-accent/5")}
              >
                {layouts[i]!.map((b) => (
                  <Block
                    key={b.meeting.id + b.meeting.startsAt}
                    block={b}
                    now={now}
                    locale={locale}
                    selected={selectedId === b.meeting.id}
                    onSelect={onSelect}
                  />
                ))}
                {today ? (
                  <div
                    data-now-line=""
                    aria-hidden="true"
                    className="pointer-events-none absolute inset-x-0 z-20 h-0.5 bg-danger"
                    style={{ top: nowTop }}
                  >
                    <span className="absolute -start-1 -top-[3px] size-2 rounded-pill bg-danger" />
                  </div>
                ) : null}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
