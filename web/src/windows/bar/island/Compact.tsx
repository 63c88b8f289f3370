// The collapsed island. While a call, the meeting window, a room or a
// meeting-room pause holds the bar, the status form shows what holds it (the
// first pill that shows, by order: the features' pills and the bar's own)
// beside the wave and the status dot; otherwise the pill form carries the
// primary button, the language chip and the newest caption.
import { Suspense, type ReactNode } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { inMeetingText } from "../../../features/meetings";
import { lazyView } from "../../../ui/lazyView";
import { pluginPills } from "../plugins";
import { useBarScope, type BarScope } from "../scope";
import { dotConnection } from "../../../features/duties";
import { CompactPill, CompactStatus, statusDotClass } from "./Views";
import { LiveStatusWave } from "./live";
import { IssuePill } from "../issues/IssueViews";
import { LangChip, OrgIcon, Primary, ProfileLead, prepStepList } from "./parts";

export const MeetingPill = lazyView(() => import("../../../features/meetingstrip/views").then((m) => m.MeetingPill));

/** What holds the collapsed island's status form; the first that shows, by order, is drawn. */
export interface StatusPill {
  id: string;
  order: number;
  shows: (s: BarScope) => boolean;
  draw: (s: BarScope) => ReactNode;
}

/**
 * The status form's pills in one list: the features' (a call 10, a room 30),
 * the meeting window's (20) and the meeting-room pause's label (40).
 */
const ownPills: StatusPill[] = [
  {
    id: "meeting",
    order: 20,
    shows: (s) => s.near.meetingOpen && !s.near.roomActive,
    draw: (s) => (
      <Suspense fallback={null}>
        <MeetingPill status={s.duties.meeting.status} now={s.duties.meeting.now} />
      </Suspense>
    ),
  },
  {
    id: "in-room",
    order: 40,
    shows: (s) => s.near.roomPaused,
    draw: (s) => (
      <span data-in-room="" title={uiText("bar.inRoom.paused")} className="max-w-[180px] truncate text-caption">
        {inMeetingText(uiText("bar.status.inRoom"), uiText("bar.status.inRoomShort"), {
          inRoom: true,
          room: s.near.roomPausedFor,
          title: s.duties.pause.title || null,
        })}
      </span>
    ),
  },
];

export const statusPills: readonly StatusPill[] = [
  ...pluginPills.map((p): StatusPill => ({
    id: p.id,
    order: p.order,
    shows: (s) => p.shows(s.bar),
    draw: (s) => <p.Pill bar={s.bar} />,
  })),
  ...ownPills,
].sort((a, b) => a.order - b.order);

export function CompactForm() {
  const s = useBarScope();
  const pill = statusPills.find((p) => p.shows(s));
  const { kind, phase } = s.state;
  const st = s.engine.state;
  if (pill)
    return (
      <CompactStatus
        org={<OrgIcon />}
        pill={pill ? pill.draw(s) : null}
        running={s.state.running}
        wave={s.settings.barCompact !== "buttons" ? <LiveStatusWave kind={kind} /> : null}
        kind={kind}
        dotClass={statusDotClass(kind, dotConnection(phase, s.state.lane))}
        menuOpen={s.surfaces.surface === "close"}
        onMenu={() => s.bar.run("menu.toggle")}
        issue={s.state.shown ? <IssuePill issue={s.state.shown} actions={s.issueActions} /> : null}
      />
    );
  return (
    <CompactPill
      org={<OrgIcon />}
      lead={<ProfileLead fromCompact />}
      primary={<Primary />}
      chip={<LangChip compact={false} />}
      status={st.status}
      kind={kind}
      phase={phase}
      menuOpen={s.surfaces.surface === "close"}
      onMenu={() => s.bar.run("menu.toggle")}
      issue={s.state.blockingIssue}
      issueActions={s.issueActions}
      preparing={s.state.preparing}
      prepSteps={[...prepStepList(s)]}
      captions={{ mode: s.captions.mode, showCaptions: s.captions.showCaptions, readyHint: !s.state.blockingIssue }}
      compactMode={s.settings.barCompact}
    />
  );
}
