// The agenda's header, its strip of rooms live right now, and the side panel
// of one meeting.
import { useEffect, useRef, useState } from "react";
import { CalendarDays, Check, ChevronLeft, ChevronRight, Copy, ExternalLink, Plus, Users, X } from "lucide-react";
import { isRtlLocale, uiText } from "../../../platform/i18n/locale";
import type { LiveRoom, Meeting } from "../../../platform/backend/records";
import type { OrgBrand } from "../../../platform/backend/org";
import { Button, IconButton, SegmentedControl } from "../../../ui/kit";
import { dateText, inviteValues, meetingEnd, timeText, type AgendaView } from "../rules/calendar";

export function AgendaHeader({
  brand,
  period,
  view,
  locale,
  onToday,
  onStep,
  onView,
  onNew,
}: {
  brand: OrgBrand | null;
  period: string;
  view: AgendaView;
  locale: string;
  onToday: () => void;
  onStep: (dir: 1 | -1) => void;
  onView: (v: AgendaView) => void;
  onNew: () => void;
}) {
  const rtl = isRtlLocale(locale);
  const Back = rtl ? ChevronRight : ChevronLeft;
  const Forward = rtl ? ChevronLeft : ChevronRight;
  return (
    <header className="flex shrink-0 flex-wrap items-center gap-x-4 gap-y-2 border-b border-line px-5 py-3">
      <div className="flex min-w-0 items-center gap-2.5">
        {brand?.icon ? (
          <img
            src={brand.icon}
            alt=""
            data-agenda-icon="brand"
            className="size-8 shrink-0 rounded-sm object-cover"
            draggable={false}
          />
        ) : (
          <span
            data-agenda-icon="calendar"
            className="inline-flex size-8 shrink-0 items-center justify-center rounded-sm bg-surface-2 text-accent-ink"
          >
            <CalendarDays size={18} />
          </span>
        )}
        <div className="flex min-w-0 flex-col">
          <h1 className="font-head text-h2 text-ink">{uiText("cal.title")}</h1>
          {brand ? <span className="truncate text-caption text-muted">{brand.name}</span> : null}
        </div>
      </div>
      <div className="flex min-w-0 items-center gap-1.5">
        <Button variant="secondary" size="sm" onClick={onToday} data-cal-today="">
          {uiText("cal.today")}
        </Button>
        <IconButton label={uiText("cal.prev")} size="sm" round onClick={() => onStep(-1)} data-cal-step="prev">
          <Back />
        </IconButton>
        <IconButton label={uiText("cal.next")} size="sm" round onClick={() => onStep(1)} data-cal-step="next">
          <Forward />
        </IconButton>
        <h2 data-cal-period="" className="ms-1 truncate font-head text-h3 text-ink">
          {period}
        </h2>
      </div>
      <div className="ms-auto flex items-center gap-2">
        <SegmentedControl<AgendaView>
          size="sm"
          label={uiText("cal.title")}
          value={view}
          onChange={onView}
          options={[
            { value: "day", label: uiText("cal.day") },
            { value: "week", label: uiText("cal.week") },
            { value: "month", label: uiText("cal.month") },
          ]}
        />
        <Button size="sm" icon={<Plus />} onClick={onNew} data-cal-new="">
          {uiText("cal.new")}
        </Button>
      </div>
    </header>
  );
}

export function LiveStrip({
  rooms,
  canShow,
  onJoin,
}: {
  rooms: readonly LiveRoom[];
  canShow: boolean;
  onJoin: (room: LiveRoom) => void;
}) {
  return (
    <section
      data-live-strip={rooms.length}
      aria-label={uiText("agenda.live")}
      className="flex shrink-0 items-center gap-3 overflow-x-auto border-b border-line px-5 py-2"
    >
      <span className="shrink-0 text-caption font-semibold tracking-wide text-muted uppercase">
        {uiText("agenda.live")}
      </span>
      {rooms.length === 0 ? (
        <span data-live-empty="" className="truncate text-caption text-muted">
          {canShow ? uiText("agenda.live.none") : uiText("account.required")}
        </span>
      ) : (
        rooms.map((r) => (
          <div
            key={r.id}
            data-live-room={r.id}
            className="flex shrink-0 items-center gap-2 rounded-pill bg-surface py-1 ps-3 pe-1"
          >
            <span className="relative flex size-2 shrink-0" aria-hidden="true">
              <span className="absolute inline-flex size-full animate-ping rounded-pill bg-danger opacity-60 motion-reduce:animate-none" />
              <span className="relative inline-flex size-2 rounded-pill bg-danger" />
            </span>
            <span className="max-w-56 truncate text-caption font-semibold text-ink">
              {r.title || uiText("agenda.live.of", { name: r.ownerName || "—" })}
            </span>
            <span
              className="inline-flex items-center gap-1 text-caption text-muted"
              title={uiText("agenda.live.people", { n: r.participants })}
            >
              <Users size={12} aria-hidden="true" />
              {r.participants}
            </span>
            <Button size="sm" className="h-6 rounded-pill" onClick={() => onJoin(r)} data-live-join={r.id}>
              {uiText("agenda.join")}
            </Button>
          </div>
        ))
      )}
    </section>
  );
}

/** How long "Invite copied" stays on the button. */
export const COPIED_MS = 1800;

export function MeetingPanel({
  meeting,
  locale,
  onClose,
  onJoin,
  onBrowser,
  onCopy,
}: {
  meeting: Meeting;
  locale: string;
  onClose: () => void;
  onJoin: () => void;
  onBrowser: () => void;
  /** Copies the text; true when it was copied. */
  onCopy: (text: string) => Promise<boolean>;
}) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  useEffect(() => setCopied(false), [meeting.id]);
  const title = meeting.title || uiText("agenda.untitled");
  const copy = async () => {
    const ok = await onCopy(uiText("cal.invite", inviteValues(meeting, uiText("agenda.untitled"), locale)));
    if (!ok) return;
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <aside
      data-meeting-panel={meeting.id}
      aria-label={title}
      className="flex w-80 shrink-0 flex-col gap-4 overflow-y-auto border-s border-line bg-surface p-5"
    >
      <div className="flex items-start gap-2">
        <h2 className="min-w-0 flex-1 font-head text-h2 break-words text-ink">{title}</h2>
        <IconButton label={uiText("cal.close")} size="sm" round onClick={onClose} data-panel-close="">
          <X />
        </IconButton>
      </div>
      <div className="flex flex-col gap-1 text-body">
        <span className="text-ink">{dateText(meeting.startsAt, locale)}</span>
        <span data-panel-times="" className="text-muted tabular-nums">
          {timeText(meeting.startsAt, locale)} – {timeText(meetingEnd(meeting), locale)}
        </span>
        <span data-panel-room="" className="font-mono text-caption text-subtle select-text">
          {meeting.id}
        </span>
      </div>
      {meeting.status !== "ended" ? (
        <div className="flex flex-col gap-2">
          <Button block onClick={onJoin} data-panel-join="">
            {uiText("cal.joinApp")}
          </Button>
          <Button block variant="secondary" icon={<ExternalLink />} onClick={onBrowser} data-panel-browser="">
            {uiText("agenda.browser")}
          </Button>
          {/* A meeting without a web address (a build with no rooms site) has no invitation to copy. */}
          {meeting.url && (
            <Button
              block
              variant="secondary"
              icon={copied ? <Check /> : <Copy />}
              onClick={() => void copy()}
              data-panel-copy={copied ? "copied" : ""}
            >
              {copied ? uiText("cal.copied") : uiText("cal.copyInvite")}
            </Button>
          )}
        </div>
      ) : null}
    </aside>
  );
}
