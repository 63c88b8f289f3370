// The expanded island's body for its view: in "transcript" the meeting strip
// while the meeting window is open outside a room, the room's island while a
// room runs (each with the profile button, the bell, the settings and the
// menu, and under it the notice; the room's also the camera line), else the
// main island view; the call view in "phone"; the push-to-talk pill in
// "listening".
import { Suspense, type ReactNode } from "react";
import { sameFields } from "../../../platform/store";
import { LazyMeetingStrip } from "../../../features/meetingstrip/lazy";
import { lazyView } from "../../../ui/lazyView";
import { RoomIslandView } from "../../../features/meetings";
import { PhoneIslandView } from "../../../features/phone";
import { useSettingsSelection } from "../../../features/settings";
import { LiveListeningPill } from "./live";
import { useBar, useBarScope } from "../scope";
import { ProfileLead, RoomActions } from "./parts";
import { useMeetingLines } from "./captionFeed";
import type { CaptionLine } from "../../../features/captions";
import type { ActionTable } from "../actions/useActionTable";

// The main view loads on the first idle moment after the first paint, the
// meeting strip too; the room's island while the user heads for a room.
export const MainView = lazyView(() => import("./MainView").then((m) => m.MainView));
export const MeetingStrip = LazyMeetingStrip;
// What a room or meeting island draws under itself comes with the main view's code.
const Notice = lazyView(() => import("./MainView").then((m) => m.Notice));
const FeatureLines = lazyView(() => import("./MainView").then((m) => m.FeatureLines));

/** Under the room's or the meeting's island, at its insets; nothing at all when none of it shows. */
function Under({ width, children }: { width: number; children: ReactNode }) {
  return (
    <Suspense fallback={null}>
      <div data-island-under="" style={{ width }} className="flex flex-col gap-2.5 px-[18px] pb-3 empty:hidden">
        {children}
      </div>
    </Suspense>
  );
}

export function IslandBody() {
  const { table } = useBarScope();
  const meetingLines = useMeetingLines();
  const view = useBar((p) => p.state.view);
  const pttKeys = useSettingsSelection((s) => s.settings.pttKeys);
  if (view === "phone") return <PhoneIsland />;
  if (view === "listening") return <LiveListeningPill keys={pttKeys} />;
  if (view !== "transcript") return null;
  return <TranscriptBody meetingLines={meetingLines} run={table.run} />;
}

function PhoneIsland() {
  const { bar, mine } = useBar((p) => ({ bar: p.bar, mine: p.langs.mine }), sameFields);
  return <PhoneIslandView bar={bar} mine={mine} />;
}

/** The expanded island's body in "transcript": the meeting strip, the room's island, else the main view. */
function TranscriptBody({ meetingLines, run }: { meetingLines: readonly CaptionLine[]; run: ActionTable["run"] }) {
  const s = useBar(
    (p) => ({
      meeting: p.duties.meeting,
      meetingOpen: p.near.meetingOpen,
      roomActive: p.near.roomActive,
      captionMode: p.captions.mode,
      toast: p.bar.toast,
      target: p.langs.target,
      turnDuckOff: p.duties.turnDuckOff,
    }),
    sameFields,
  );
  const meeting = s.meeting;
  if (s.meetingOpen && !s.roomActive)
    return (
      <Suspense fallback={null}>
        <MeetingStrip
          status={meeting.status}
          now={meeting.now}
          docked={meeting.docked}
          canDock={meeting.canDock}
          captionMode={s.captionMode}
          captions={meetingLines}
          profile={<ProfileLead fromCompact={false} />}
          actions={<RoomActions />}
          onFocus={() => run("meeting.focus")}
          onLeave={() => run("meeting.leave")}
          onDock={() => run("meeting.dock")}
        />
        <Under width={660}>
          <Notice />
        </Under>
      </Suspense>
    );
  if (s.roomActive)
    return (
      <Suspense fallback={null}>
        <RoomIslandView
          toast={s.toast}
          target={s.target}
          onTarget={() => run("lang.target")}
          onDuckOff={s.turnDuckOff}
          lead={<ProfileLead fromCompact={false} />}
          actions={<RoomActions />}
        />
        <Under width={624}>
          <FeatureLines />
          <Notice />
        </Under>
      </Suspense>
    );
  return (
    <Suspense fallback={null}>
      <MainView />
    </Suspense>
  );
}
