// The collapsed island. While a call, the meeting window, a room or a
// meeting-room pause holds the bar, the status form shows what holds it (the
// first pill that shows, by order: the features' pills and the bar's own)
// beside the wave and the status dot; otherwise the pill form carries the
// primary button, the language chip and the newest caption.
import { Suspense, type ComponentType } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { sameFields } from "../../../platform/store";
import { inMeetingText } from "../../../features/meetings";
import { useSettingsSelection } from "../../../features/settings";
import { LazyMeetingPill } from "../../../features/meetingstrip/lazy";
import { pluginPills } from "../plugins";
import { useBar, useBarScope, useSurface, type BarPicture } from "../scope";
import { dotConnection } from "../../../features/duties";
import { CompactPill, CompactStatus, statusDotClass } from "./Views";
import { LiveStatusWave } from "./live";
import { IssuePill } from "../issues/IssueViews";
import { LangChip, OrgIcon, Primary, ProfileLead, prepStepList } from "./parts";

export const MeetingPill = LazyMeetingPill;

/** What holds the collapsed island's status form; the first that shows, by order, is drawn. */
export interface StatusPill {
  id: string;
  order: number;
  shows: (p: BarPicture) => boolean;
  /** The pill, which selects what it shows. */
  Pill: ComponentType;
}

function MeetingWindowPill() {
  const { status, now } = useBar((p) => ({ status: p.duties.meeting.status, now: p.duties.meeting.now }), sameFields);
  return (
    <Suspense fallback={null}>
      <MeetingPill status={status} now={now} />
    </Suspense>
  );
}

function PausedRoomPill() {
  const { room, title } = useBar(
    (p) => ({ room: p.near.roomPausedFor, title: p.duties.pause.title || null }),
    sameFields,
  );
  return (
    <span data-in-room="" title={uiText("bar.inRoom.paused")} className="max-w-[180px] truncate text-caption">
      {inMeetingText(uiText("bar.status.inRoom"), uiText("bar.status.inRoomShort"), { inRoom: true, room, title })}
    </span>
  );
}

/**
 * The status form's pills in one list: the features' (a call 10, a room 30),
 * the meeting window's (20) and the meeting-room pause's label (40).
 */
const ownPills: StatusPill[] = [
  { id: "meeting", order: 20, shows: (p) => p.near.meetingOpen && !p.near.roomActive, Pill: MeetingWindowPill },
  { id: "in-room", order: 40, shows: (p) => p.near.roomPaused, Pill: PausedRoomPill },
];

export const statusPills: readonly StatusPill[] = [
  ...pluginPills.map((plugin): StatusPill => ({
    id: plugin.id,
    order: plugin.order,
    shows: (p) => plugin.shows(p.bar),
    Pill: function FeaturePill() {
      return <plugin.Pill bar={useBar((p) => p.bar)} />;
    },
  })),
  ...ownPills,
].sort((a, b) => a.order - b.order);

export function CompactForm() {
  const { table, issueActions } = useBarScope();
  const pill = useBar((p) => statusPills.find((x) => x.shows(p)) ?? null);
  const menuOpen = useSurface() === "close";
  const barCompact = useSettingsSelection((s) => s.settings.barCompact);
  const c = useBar(
    (p) => ({
      kind: p.state.kind,
      phase: p.state.phase,
      lane: p.state.lane,
      running: p.state.running,
      shown: p.state.shown,
      blockingIssue: p.state.blockingIssue,
      preparing: p.state.preparing,
      status: p.engine.state.status,
      readiness: p.engine.readiness,
      voice: p.engine.voice,
      captionMode: p.captions.mode,
      showCaptions: p.captions.showCaptions,
    }),
    sameFields,
  );
  const { kind, phase } = c;
  if (pill)
    return (
      <CompactStatus
        org={<OrgIcon />}
        pill={<pill.Pill />}
        running={c.running}
        wave={barCompact !== "buttons" ? <LiveStatusWave kind={kind} /> : null}
        kind={kind}
        dotClass={statusDotClass(kind, dotConnection(phase, c.lane))}
        menuOpen={menuOpen}
        menuLabel={table.label("menu.toggle")}
        onMenu={() => table.run("menu.toggle")}
        issue={c.shown ? <IssuePill issue={c.shown} actions={issueActions} /> : null}
      />
    );
  return (
    <CompactPill
      org={<OrgIcon />}
      lead={<ProfileLead fromCompact />}
      primary={<Primary />}
      chip={<LangChip compact={false} />}
      status={c.status}
      kind={kind}
      phase={phase}
      menuOpen={menuOpen}
      menuLabel={table.label("menu.toggle")}
      onMenu={() => table.run("menu.toggle")}
      issue={c.blockingIssue}
      issueActions={issueActions}
      preparing={c.preparing}
      prepSteps={[...prepStepList(c.readiness, c.lane, c.voice)]}
      captions={{ mode: c.captionMode, showCaptions: c.showCaptions, readyHint: !c.blockingIssue }}
      compactMode={barCompact}
    />
  );
}
