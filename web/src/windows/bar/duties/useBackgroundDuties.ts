// What the bar does besides what the user sees, wired to the bar's state: the
// meeting window and the dock, the meeting-room pause with the tray's room
// name, the call offer and ducking, presence, the tray's colour, the remote
// log, and the agenda's reminders with the "meeting soon" card.
import { useCallback, useEffect, useMemo, useState } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { uiText } from "../../../platform/i18n/locale";
import { useSecondClock } from "../../../ui/secondClock";
import type { AppNotification, Settings } from "../../../platform/types";
import type { Account } from "../../../features/account";
import type { UseEngineState } from "../../../features/engine";
import { useAgendaReminders } from "../../../features/agenda";
import { dockOffer, meetingStripStore, useMeetingStrip } from "../../../features/meetingstrip";
import { putOffSoon, setDetectedCall, usePutOffSoon } from "../../../features/meetings";
import {
  currentMeetingRoom,
  dotConnection,
  presenceRoom,
  useBrowserRoom,
  useCallDuck,
  useCallOffer,
  useMeetingRoomPause,
  usePresence,
  useRemoteLog,
  useTrayTone,
} from "../../../features/duties";

/** A phone call's translation room ("ph_" and a UUID): never ducked, never invited to. */
const isPhoneRoom = (room: string) => /^ph_[0-9a-f-]{36}$/i.test(room);

/**
 * Adds an entry to the bell's list once the settings are there, unless its id
 * is listed already; the native side keeps the list and answers it in the next
 * settings event.
 */
function pushToBell(settings: Pick<Settings, "notifications">, loaded: boolean, item: AppNotification): void {
  const listed = (settings.notifications as { id?: unknown }[]).some((n) => n?.id === item.id);
  if (!loaded || listed || !inShell) return;
  NativeBridge.notifications("push", item).catch((e) => console.warn("[bell]", e));
}

export interface DutyInputs {
  engine: UseEngineState;
  account: Account;
  settings: Settings;
  loaded: boolean;
  version: string;
  kind: string;
  phase: string;
  lane: string | null;
  expanded: boolean;
  /** A room of the product's own rooms feature is active (the room model). */
  roomActive: boolean;
  toast: (text: string) => void;
}

export function useBackgroundDuties(p: DutyInputs) {
  const { engine, account, settings, loaded } = p;
  const st = engine.state;

  // The meeting window and the dock.
  const meeting = useMeetingStrip((s) => s);
  const meetingNow = useSecondClock(meeting.status.open);
  const dock = dockOffer(meeting.dock);
  const store = meetingStripStore();
  const meetingActions = {
    focus: store.focus,
    leave: store.leave,
    stay: store.stay,
    release: store.release,
    attach: store.attach,
  };

  // The meeting-room pause, and the tray's tooltip naming the meeting while it lasts.
  const browser = useBrowserRoom(account);
  const room = useMemo(() => currentMeetingRoom(browser, meeting.status), [browser, meeting.status]);
  const engineRoom = st.sala?.room ?? "";
  const pause = useMeetingRoomPause(
    room,
    {
      status: st.status,
      roomActive: engineRoom !== "" || p.roomActive,
      stop: engine.stop,
      toggle: engine.toggle,
    },
    (name) => (inShell ? NativeBridge.setTrayRoom(name) : Promise.resolve()),
  );

  // A video call: offered for an invitation, ducked during a room.
  const inMeeting = p.roomActive || engineRoom !== "" || meeting.status.open;
  const call = useCallOffer({ enabled: p.expanded || inMeeting, inMeeting });
  // The rooms feature reads the detected call: the entry's kind and badge, the agent view's target.
  useEffect(() => setDetectedCall(call.key), [call.key]);
  const [duckOffRoom, setDuckOffRoom] = useState<string | null>(null);
  useCallDuck({
    room: engineRoom,
    callKey: call.key,
    isPhoneRoom,
    duckOffRoom,
    ducked: st.sala?.callDucked === true,
    toast: p.toast,
    leftText: uiText("meet.left.volume"),
  });

  usePresence(account, p.version, presenceRoom(engineRoom, meeting.status));
  useTrayTone(p.kind, dotConnection(p.phase, p.lane));
  useRemoteLog(account, p.version);

  // The agenda: reminders into the bell and onto the desktop, and the meeting about to start.
  const known = useMemo(
    () => (settings.notifications as { id?: unknown }[]).map((n) => String(n?.id ?? "")),
    [settings.notifications],
  );
  const push = useCallback((item: AppNotification) => pushToBell(settings, loaded, item), [settings, loaded]);
  // Until the settings are there, neither the lead nor the bell's list is known: nothing is due yet.
  const lead = loaded ? settings.meetingReminderMin : 0;
  const agenda = useAgendaReminders(account, lead, push, known);
  // Put off by "Later" and by every opening of the meeting window from the bar.
  const putOff = usePutOffSoon();
  const soon = agenda.soon && !putOff.has(agenda.soon.id) && agenda.soon.id !== engineRoom ? agenda.soon : null;

  return {
    meeting: { ...meeting, now: meetingNow, ...dock, ...meetingActions },
    pause,
    call,
    turnDuckOff: () => setDuckOffRoom(engineRoom || null),
    // `soon` is the card's meeting (not put off, not the room the user is in);
    // `anySoon` says whether any meeting starts soon at all (the meeting button's dot).
    agenda: { ...agenda, soon, anySoon: agenda.soon !== null, putOff: putOffSoon },
  };
}

export type BackgroundDuties = ReturnType<typeof useBackgroundDuties>;
