// The bar's card for a meeting that is about to start (or has just started):
// join it in the application, open it in the browser, or put it off.
import { CalendarClock, X } from "lucide-react";
import { uiText } from "../../../platform/i18n/locale";
import type { Meeting } from "../../../platform/backend/records";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { meetingTimeLabel, minutesUntil } from "../../meetings";

export function SoonCard({
  meeting,
  now,
  locale,
  onLater,
  onBrowser,
  onJoin,
}: {
  meeting: Meeting;
  now: number;
  locale: string;
  onLater: () => void;
  onBrowser: () => void;
  onJoin: () => void;
}) {
  const min = minutesUntil(meeting, now);
  return (
    <div data-agenda-soon={meeting.id} className="flex flex-col gap-2 p-1">
      <div className="flex items-start gap-2.5">
        <span className="mt-0.5 inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-accent/15 text-accent-ink">
          <CalendarClock size={16} aria-hidden />
        </span>
        <div className="min-w-0 flex-1">
          <p className="text-body font-semibold">
            {min > 0 ? uiText("agenda.reminder.title", { min }) : uiText("agenda.reminder.now")}
          </p>
          <p className="truncate text-caption text-white/85">{meeting.title || uiText("agenda.untitled")}</p>
          <p className="truncate text-micro text-white/55">
            {meetingTimeLabel(meeting, now, locale)} · {meeting.id}
          </p>
        </div>
        <button
          type="button"
          aria-label={uiText("agenda.later")}
          title={uiText("agenda.later")}
          data-agenda-later=""
          onClick={onLater}
          {...stopBarPointer}
          className="inline-flex size-7 shrink-0 items-center justify-center rounded-full text-white/70 hover:bg-white/10 hover:text-white"
        >
          <X size={14} />
        </button>
      </div>
      <div className="flex justify-end gap-2">
        <button
          type="button"
          data-agenda-browser=""
          onClick={onBrowser}
          {...stopBarPointer}
          className="h-8 rounded-full bg-white/10 px-3.5 text-caption font-semibold text-white hover:bg-white/15"
        >
          {uiText("agenda.browser")}
        </button>
        <button
          type="button"
          data-agenda-join=""
          onClick={onJoin}
          {...stopBarPointer}
          className="h-8 rounded-full bg-accent px-3.5 text-caption font-semibold text-on-accent hover:bg-accent-2"
        >
          {uiText("agenda.joinApp")}
        </button>
      </div>
    </div>
  );
}
