// What the bar shows while the meeting window is open: the meeting strip in
// place of the island's main view, the meeting pill in its compact form, and
// the question asked when the user closes the meeting window.
import type { ReactNode } from "react";
import { ArrowUpRight, LogOut, Mic, MicOff, Pin, PinOff, Users } from "lucide-react";
import { uiText } from "../../platform/i18n/locale";
import { ConfirmButtons } from "../../ui/kit";
import type { MeetingState } from "../../platform/types";
import {
  CaptionPairList,
  freshCaptions,
  linePairs,
  stopBarPointer,
  useCaptionClock,
  type CaptionLine,
} from "../captions";
import { formatMeetingElapsed } from "../meetings";

/** The most caption pairs the strip shows: the current one and two before it. */
export const STRIP_PAIRS = 3;

function StripButton({
  label,
  onClick,
  children,
  attrs,
  wide,
}: {
  label: string;
  onClick: () => void;
  children: ReactNode;
  attrs?: Record<string, string>;
  wide?: boolean;
}) {
  return (
    <button
      type="button"
      aria-label={wide ? undefined : label}
      title={label}
      onClick={onClick}
      {...stopBarPointer}
      {...attrs}
      className={`inline-flex h-7 shrink-0 items-center justify-center gap-1 rounded-full text-caption text-white/85 hover:bg-white/10 hover:text-white ${wide ? "px-2.5 font-semibold" : "w-7"}`}
    >
      {children}
    </button>
  );
}

/** The meeting's captions in the island: the newest pairs of the meeting window's captions. */
function MeetingCaptions({ lines }: { lines: readonly CaptionLine[] }) {
  const meeting = lines.filter((l) => l.source === "meeting");
  const pairs = linePairs(meeting);
  const now = useCaptionClock(pairs.slice(0, STRIP_PAIRS));
  const fresh = freshCaptions(pairs, now).slice(0, STRIP_PAIRS);
  return fresh.length ? (
    <CaptionPairList pairs={fresh} live={null} now={now} prev={2} size="island" />
  ) : (
    <div data-meeting-captions="empty" className="text-caption text-white/60">
      {uiText("meeting.captions.empty")}
    </div>
  );
}

export function MeetingStrip({
  status,
  now,
  docked,
  canDock,
  captionMode,
  captions,
  profile,
  actions,
  onFocus,
  onLeave,
  onDock,
}: {
  status: MeetingState;
  now: number;
  docked: boolean;
  canDock: boolean;
  captionMode: string;
  /** The meeting window's captions the bar has collected, newest first. */
  captions: readonly CaptionLine[];
  /** The profile button of the bar. */
  profile: ReactNode;
  /** The bar's own buttons at the end of the row (bell, settings, close). */
  actions: ReactNode;
  onFocus: () => void;
  onLeave: () => void;
  onDock: () => void;
}) {
  const elapsed = formatMeetingElapsed(status.since, now);
  return (
    <div
      data-meeting-island={docked ? "docked" : "free"}
      className="flex w-[660px] flex-col gap-2.5 px-[18px] pt-1.5 pb-3"
    >
      <div aria-hidden className="mx-auto h-1 w-9 rounded-full bg-white/20" />
      <div data-meeting-head="" className="flex h-8 items-center gap-2">
        {profile}
        <span
          data-meeting-badge=""
          title={status.title || uiText("meeting.in")}
          className="group inline-flex h-7 shrink-0 items-center gap-2 rounded-full bg-accent/15 ps-2.5 pe-1 text-caption font-semibold text-accent-ink"
        >
          <span
            aria-hidden
            className={`size-2 rounded-full bg-accent ${status.muted ? "opacity-40" : "vt-pulse"}`}
            data-level={status.muted ? 0 : 0.3}
          />
          <span>{uiText("meeting.in")}</span>
          <span className="tabular-nums text-white/80">{elapsed}</span>
          <button
            type="button"
            aria-label={uiText("meeting.leave")}
            title={uiText("meeting.leave")}
            onClick={onLeave}
            {...stopBarPointer}
            className="inline-flex size-5 items-center justify-center rounded-full text-white/70 opacity-0 group-hover:opacity-100 hover:bg-danger hover:text-white focus-visible:opacity-100"
          >
            <LogOut size={12} />
          </button>
        </span>
        {status.people > 0 ? (
          <span
            data-meeting-people={status.people}
            className="inline-flex h-7 shrink-0 items-center gap-1 rounded-full bg-white/10 px-2.5 text-caption text-white/85"
          >
            <Users size={12} aria-hidden />
            {uiText("meeting.people", { n: status.people })}
          </span>
        ) : null}
        <span
          data-meeting-mic={status.muted ? "off" : "on"}
          title={status.muted ? uiText("meeting.muted") : uiText("meeting.micOn")}
          className={`inline-flex h-7 min-w-0 items-center gap-1 rounded-full px-2 text-caption ${status.muted ? "text-danger" : "text-white/70"}`}
        >
          {status.muted ? <MicOff size={13} aria-hidden /> : <Mic size={13} aria-hidden />}
          <span className="truncate">{status.muted ? uiText("meeting.muted") : uiText("meeting.micOn")}</span>
        </span>
        <div className="ms-auto flex shrink-0 items-center gap-0.5">
          {canDock ? (
            <StripButton
              label={docked ? uiText("dock.release") : uiText("dock.attach")}
              onClick={onDock}
              attrs={{ "data-dock-toggle": docked ? "release" : "attach" }}
            >
              {docked ? <PinOff size={14} /> : <Pin size={14} />}
            </StripButton>
          ) : null}
          <StripButton label={uiText("meeting.back")} onClick={onFocus} wide attrs={{ "data-meeting-focus": "" }}>
            <ArrowUpRight size={14} aria-hidden />
            {uiText("meeting.back")}
          </StripButton>
          <span aria-hidden className="mx-0.5 h-4 w-px shrink-0 bg-white/15" />
          {actions}
        </div>
      </div>
      {status.title ? (
        <div data-meeting-title="" className="truncate text-body font-semibold text-white/90">
          {status.title}
        </div>
      ) : null}
      {captionMode === "island" ? (
        <div data-capbox="">
          <MeetingCaptions lines={captions} />
        </div>
      ) : (
        <div data-meeting-captions="elsewhere" className="text-caption text-white/60">
          {uiText("meeting.captions.elsewhere")}
        </div>
      )}
    </div>
  );
}

/** The compact form's pill while the meeting window is open. */
export function MeetingPill({ status, now }: { status: MeetingState; now: number }) {
  return (
    <span
      data-meeting-pill=""
      title={status.title || uiText("meeting.in")}
      className="inline-flex h-[25px] shrink-0 items-center gap-1.5 rounded-full bg-white/10 px-2.5 text-caption font-semibold"
    >
      <span aria-hidden className="size-1.5 rounded-full bg-accent" />
      <span>{uiText("meeting.in")}</span>
      <span className="tabular-nums text-white/75">{formatMeetingElapsed(status.since, now)}</span>
      {status.muted ? <MicOff size={12} className="text-danger" aria-label={uiText("meeting.muted")} /> : null}
    </span>
  );
}

/** "Leave the meeting?", asked when the user closes the meeting window. */
export function MeetingLeaveCard({
  title,
  onStay,
  onLeave,
}: {
  title: string;
  onStay: () => void;
  onLeave: () => void;
}) {
  return (
    <div data-meeting-close="" className="flex flex-col gap-2 p-1">
      <p className="text-body font-semibold">{uiText("meeting.leave.title")}</p>
      <p className="text-caption text-white/70">
        {title ? uiText("meeting.leave.detailOf", { title }) : uiText("meeting.leave.detail")}
      </p>
      <div className="mt-1 flex justify-end gap-2">
        <ConfirmButtons
          look="bar"
          cancelLabel={uiText("meeting.stay")}
          confirmLabel={uiText("meeting.leave")}
          attrs={stopBarPointer}
          confirmAttrs={{ "data-meeting-leave": "" }}
          onCancel={onStay}
          onConfirm={onLeave}
        />
      </div>
    </div>
  );
}
