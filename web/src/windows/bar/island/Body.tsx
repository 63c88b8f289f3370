// The expanded island's body for its view: in "transcript" the meeting strip
// while the meeting window is open outside a room, the room's island while a
// room runs, else the main island view; the call view in "phone"; the
// push-to-talk pill in "listening".
import { Suspense } from "react";
import { lazyView } from "../../../ui/lazyView";
import { RoomIslandView } from "../../../features/meetings";
import { PhoneIslandView } from "../../../features/phone";
import { LiveListeningPill } from "./live";
import { useBarScope } from "../scope";
import { RoomActions } from "./parts";
import { useMeetingLines } from "./captionFeed";

// The main view loads on the first idle moment after the first paint, the
// meeting strip too; the room's island while the user heads for a room.
export const MainView = lazyView(() => import("./MainView").then((m) => m.MainView));
export const MeetingStrip = lazyView(() => import("../../../features/meetingstrip/views").then((m) => m.MeetingStrip));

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
          profile={null}
          actions={<RoomActions />}
          onFocus={() => bar.run("meeting.focus")}
          onLeave={() => bar.run("meeting.leave")}
          onDock={() => bar.run("meeting.dock")}
        />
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
          actions={<RoomActions />}
        />
      </Suspense>
    );
  return (
    <Suspense fallback={null}>
      <MainView />
    </Suspense>
  );
}
