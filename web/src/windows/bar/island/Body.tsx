// The expanded island's body for its view: in "transcript" the meeting strip
// while the meeting window is open outside a room, the room's island while a
// room runs (each with the profile button, the bell, the settings and the
// menu, and under it the notice; the room's also the camera line), else the
// main island view; the call view in "phone"; the push-to-talk pill in
// "listening".
import { Suspense, type ReactNode } from "react";
import { lazyView } from "../../../ui/lazyView";
import { RoomIslandView } from "../../../features/meetings";
import { PhoneIslandView } from "../../../features/phone";
import { LiveListeningPill } from "./live";
import { useBarScope } from "../scope";
import { ProfileLead, RoomActions } from "./parts";
import { useMeetingLines } from "./captionFeed";

// The main view loads on the first idle moment after the first paint, the
// meeting strip too; the room's island while the user heads for a room.
export const MainView = lazyView(() => import("./MainView").then((m) => m.MainView));
export const MeetingStrip = lazyView(() => import("../../../features/meetingstrip/views").then((m) => m.MeetingStrip));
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
  const s = useBarScope();
  const meetingLines = useMeetingLines();
  const { view } = s.state;
  const bar = s.bar;
  if (view === "phone") return <PhoneIslandView bar={bar} mine={s.langs.mine} />;
  if (view === "listening") return <LiveListeningPill keys={s.settings.pttKeys} />;
  if (view !== "transcript") return null;
  const meeting = s.duties.meeting;
  if (s.near.meetingOpen && !s.near.roomActive)
    return (
      <Suspense fallback={null}>
        <MeetingStrip
          status={meeting.status}
          now={meeting.now}
          docked={meeting.docked}
          canDock={meeting.canDock}
          captionMode={s.captions.mode}
          captions={meetingLines}
          profile={<ProfileLead fromCompact={false} />}
          actions={<RoomActions />}
          onFocus={() => bar.run("meeting.focus")}
          onLeave={() => bar.run("meeting.leave")}
          onDock={() => bar.run("meeting.dock")}
        />
        <Under width={660}>
          <Notice />
        </Under>
      </Suspense>
    );
  if (s.near.roomActive)
    return (
      <Suspense fallback={null}>
        <RoomIslandView
          toast={bar.toast}
          target={s.langs.target}
          onTarget={() => bar.run("lang.target")}
          onDuckOff={s.duties.turnDuckOff}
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
