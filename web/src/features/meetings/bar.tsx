// Rooms in the bar: the room entry (opened by the meeting button, the tray's
// "New meeting…" and "Join a meeting…", and room links), the switch question,
// the invitation and admission cards, the events link card, and the duties
// that keep the entry in step with the bar's surfaces, react to the user's new
// room and keep the listener room registered, and the collapsed island's room pill.
import { Suspense, useEffect, useRef, useState } from "react";
import { Link2, Users } from "lucide-react";
import { NativeBridge, inShell } from "../../platform/bridge";
import type { Meeting } from "../../platform/backend/records";
import { uiText } from "../../platform/i18n/locale";
import { createStore, useStore } from "../../platform/store";
import { defineBarPlugin, type BarControls } from "../../ui/bar/plugin";
import { lazyView } from "../../ui/lazyView";
import { accountStore, useBackend } from "../account";
import { engineStore, ownLanguages, useEngineSelection } from "../engine";
import { useSettings } from "../settings";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { copyInvite, openMeetingFromBar } from "./open";
import { isPhoneRoom, roomWebLink } from "./rules/rooms";
import { barSalaModel, useBarSala } from "./sala/useSala";
import { entryKindHint, useDetectedCall } from "./sala/call";
import { openWebSignedIn, setLinkPanelOpen, useListenerLink, type ListenerLink } from "./link/useListenerLink";

// The cards' views load the first time one shows.
const SalaEntry = lazyView(() => import("./views/SalaEntry").then((m) => m.SalaEntry));
const SalaInvite = lazyView(() => import("./views/SalaCards").then((m) => m.SalaInvite));
const SalaKnockCard = lazyView(() => import("./views/SalaCards").then((m) => m.SalaKnockCard));
const SalaSwitchCard = lazyView(() => import("./views/SalaCards").then((m) => m.SalaSwitchCard));
const SalaPill = lazyView(() => import("./views/SalaCard").then((m) => m.SalaPill));
const EventsLinkCard = lazyView(() => import("./views/EventsLinkCard").then((m) => m.EventsLinkCard));
/** The bar's expanded island while a room runs (render it under a Suspense boundary); it loads while the user heads for a room. */
export const RoomIslandView = lazyView(() => import("./views/RoomIslandView").then((m) => m.RoomIslandView));

const model = () => barSalaModel();

function toast(bar: BarControls, text: string) {
  bar.toast(text);
}

function accountReady(): boolean {
  return accountStore().getSnapshot().ready;
}

// ---- duties ------------------------------------------------------------------

function RoomDuty({ bar }: { bar: BarControls }) {
  const entryOpen = useBarSala((s) => s.entry !== null);
  const room = useBarSala((s) => s.state?.room ?? "");
  const owner = useBarSala((s) => s.state?.owner === true);
  const nearRoom = useBarSala((s) => s.entry !== null || s.busy || s.join !== null || s.active);
  const barRef = useRef(bar);
  barRef.current = bar;

  useEffect(() => {
    if (nearRoom) void Promise.all([RoomIslandView.preload(), SalaPill.preload()]);
  }, [nearRoom]);

  // The entry is the surface "sala": opening it closes other panels; another
  // surface (or none) taking its place closes the entry.
  const seen = useRef(false);
  useEffect(() => {
    seen.current = false;
    if (entryOpen) barRef.current.openSurface("sala", false);
    else if (barRef.current.surface === "sala") barRef.current.openSurface(null);
  }, [entryOpen]);
  useEffect(() => {
    if (!entryOpen) return;
    if (bar.surface === "sala") seen.current = true;
    else if (seen.current) model().closeEntry();
  }, [bar.surface, entryOpen]);

  // Between a join and its room becoming known (the engine's start takes a
  // moment, longer on a busy machine), the user may close the island: the
  // room arriving then must not open it again under their Escape.
  const joining = useBarSala((s) => !s.state?.room && (s.busy || s.join !== null));
  // Only a closing counts: a join from a link may start with the island closed.
  const closedWhileJoining = useRef(false);
  const wasExpanded = useRef(bar.expanded);
  useEffect(() => {
    if (joining) closedWhileJoining.current = false;
  }, [joining]);
  useEffect(() => {
    if (wasExpanded.current && !bar.expanded && joining) closedWhileJoining.current = true;
    wasExpanded.current = bar.expanded;
  }, [bar.expanded, joining]);

  // The user's room becoming known: the island opens on it (unless the user
  // closed it since joining); a host gets the invitation.
  useEffect(() => {
    if (!room) return;
    if (!closedWhileJoining.current) barRef.current.expand();
    closedWhileJoining.current = false;
    if (owner && inShell && !isPhoneRoom(room)) {
      copyInvite(room, (t) => toast(barRef.current, t));
      model().setInviteOpen(true);
    }
    // Only a new room counts, not a change of its owner flag.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [room]);
  return null;
}

// The listener link's state, kept by its duty for the whole bar and read by its card.
const link = createStore<ListenerLink | null>(null);

function ListenerLinkDuty() {
  const state = useListenerLink();
  useEffect(() => link.set(state), [state]);
  return null;
}

// ---- cards -------------------------------------------------------------------

/** The collapsed island's pill while a room runs: who speaks, else how many are in. */
function RoomPill() {
  const sala = useBarSala();
  return sala.active ? (
    <Suspense fallback={null}>
      <SalaPill sala={sala} />
    </Suspense>
  ) : null;
}

function SwitchCard() {
  const sala = useBarSala();
  const s = sala.switchTo;
  if (!s) return null;
  return (
    <SalaSwitchCard
      room={s.room}
      hear={s.hear}
      speak={s.speak}
      inSala={sala.active || sala.join !== null}
      onSwitch={() => void model().confirmSwitch()}
      onStay={model().cancelSwitch}
    />
  );
}

function EntryCard({ bar }: { bar: BarControls }) {
  const sala = useBarSala();
  const m = model();
  const account = useBackend();
  const { settings, loaded } = useSettings();
  const system = useSystemLocale(settings.uiLocale, loaded);
  const { mine } = ownLanguages(settings.myLang, settings.targetLang, system.lang);
  const callOpen = useDetectedCall() !== null;
  const [upcoming, setUpcoming] = useState<Meeting[]>([]);
  const listUpcoming = account.listUpcomingMeetings;
  useEffect(() => {
    let live = true;
    listUpcoming().then(
      (l) => live && setUpcoming(l),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [listUpcoming]);
  return (
    <SalaEntry
      sala={{ ...sala, create: m.create, enter: m.enter, closeEntry: m.closeEntry }}
      mine={mine}
      signedOut={account.ready && account.mode === "supabase" && !account.user}
      onSignIn={() => void (inShell ? NativeBridge.showLogin().catch(() => {}) : undefined)}
      onCreateMeeting={(visibility) => {
        m.closeEntry();
        void account
          .createMeeting({ visibility })
          .then(
            (mt) => mt.id,
            () => "new",
          )
          .then((id) => openMeetingFromBar(bar, id));
      }}
      onOpenMeeting={(id) => {
        m.closeEntry();
        void openMeetingFromBar(bar, id);
      }}
      upcoming={upcoming}
      now={Date.now()}
      onAgenda={() => {
        m.closeEntry();
        if (inShell) NativeBridge.openWindow("agenda").catch(() => {});
      }}
      callOpen={callOpen}
      resolveVenue={(id) => account.roomVenue(id)}
    />
  );
}

function InviteCard({ bar }: { bar: BarControls }) {
  const sala = useBarSala();
  const webUrl = useBackend().webUrl;
  const room = sala.state?.room ?? "";
  return (
    <SalaInvite
      room={room}
      url={roomWebLink(webUrl, room)}
      onCopy={() => copyInvite(room, bar.toast)}
      onEmail={() => {
        model().setInviteOpen(false);
        if (inShell) NativeBridge.openWindow("agenda").catch(() => {});
      }}
      onClose={() => model().setInviteOpen(false)}
    />
  );
}

function KnockCard() {
  const knock = useBarSala((s) => s.knocks[0] ?? null);
  if (!knock) return null;
  return (
    <SalaKnockCard
      name={knock.name}
      email={knock.email}
      onAdmit={() => model().admit(knock.userId)}
      onDeny={() => model().deny(knock.userId)}
    />
  );
}

function LinkCard({ bar }: { bar: BarControls }) {
  const state = useStore(link);
  const roster = useEngineSelection(
    (s) => s.room,
    (a, b) => a === b,
  );
  const listeners = useEngineSelection(
    (s) => s.state.listeners,
    (a, b) => a === b,
  );
  useEffect(() => {
    setLinkPanelOpen(true);
    return () => setLinkPanelOpen(false);
  }, []);
  const event = state?.event ?? null;
  return (
    <EventsLinkCard
      registration={state?.registration ?? { state: "idle", url: "" }}
      roster={{ listeners: Math.max(listeners, roster.listeners), names: roster.names }}
      event={event}
      onCopyEvent={() => {
        if (!event) return;
        const done = () => bar.toast(uiText("bar.link.copied"));
        if (inShell) NativeBridge.copyText(event.url).then(done, () => {});
        else navigator.clipboard?.writeText(event.url).then(done, () => {});
      }}
      onPrep={() => event && void openWebSignedIn(`/prep/${event.slug}`, bar.toast)}
      onCreateEvent={() => void openWebSignedIn("/events", bar.toast)}
      onClose={() => bar.openSurface(null)}
    />
  );
}

const entryOpen = () => model().getSnapshot().entry !== null;

/** People listening through the events link: the larger of the engine status's count and the room report's. */
function listenerCount(): number {
  const s = engineStore().getSnapshot();
  return Math.max(s.state.listeners ?? 0, s.room.listeners);
}

function meetingButtonTitle(bar: BarControls): string {
  if (bar.surface === "sala") return uiText("bar.sala.on");
  if (bar.meetingSoon) return `${uiText("sala.island")} · ${uiText("bar.agenda.soon")}`;
  return uiText("sala.island");
}

function eventsButtonTitle(): string {
  const n = listenerCount();
  return n > 0 ? uiText("bar.events.on", { n }) : uiText("link.title");
}

export default defineBarPlugin({
  actions: [
    {
      id: "sala.toggle",
      label: "sala.island",
      button: {
        icon: Users,
        tour: "meeting",
        order: 30,
        active: (bar) => bar.surface === "sala",
        title: meetingButtonTitle,
        dot: (bar) => bar.meetingSoon,
        attrs: (bar): Record<string, string> => ({
          "data-agenda-button": bar.meetingSoon ? "soon" : "",
          ...(bar.surface === "sala" ? { "data-sala-open": "" } : {}),
        }),
      },
      run: () => {
        const m = model();
        if (m.getSnapshot().entry) m.closeEntry();
        else m.openEntry({ mode: "create", kind: entryKindHint() });
      },
    },
    {
      id: "sala.create",
      label: "sala.meeting.create",
      requests: ["vt://create-room"],
      available: accountReady,
      run: (bar) => {
        model().openEntry({ mode: "create", kind: entryKindHint() });
        bar.expand();
      },
    },
    // The call offer's "Invite": a room for the video call that is open now.
    {
      id: "sala.invite",
      label: "meet.detect.invite",
      run: (bar) => {
        model().openEntry({ mode: "create", kind: "call" });
        bar.expand();
      },
    },
    {
      id: "sala.join",
      label: "sala.join.go",
      requests: ["vt://join-room"],
      available: accountReady,
      run: (bar) => {
        model().openEntry({ mode: "join", kind: entryKindHint() });
        bar.expand();
      },
    },
    {
      id: "link.toggle",
      label: "link.title",
      button: {
        icon: Link2,
        tour: "events",
        order: 50,
        active: (bar) => bar.surface === "link" || listenerCount() > 0,
        title: eventsButtonTitle,
        attrs: () => ({ "data-events-open": String(listenerCount()) }),
      },
      run: (bar) => bar.openSurface("link"),
    },
  ],
  cards: [
    {
      id: "sala-switch",
      width: 340,
      shows: () => {
        const s = model().getSnapshot();
        return s.switchTo !== null && s.entry === null;
      },
      Card: SwitchCard,
    },
    { id: "sala", width: 440, scrolls: true, shows: entryOpen, Card: EntryCard },
    {
      id: "sala-invite",
      width: 440,
      shows: () => {
        const s = model().getSnapshot();
        const room = s.state?.room ?? "";
        return s.entry === null && s.active && s.inviteOpen && room !== "" && !isPhoneRoom(room);
      },
      Card: InviteCard,
    },
    {
      id: "sala-knock",
      width: 340,
      shows: () => {
        const s = model().getSnapshot();
        return s.entry === null && s.knocks.length > 0;
      },
      Card: KnockCard,
    },
    {
      id: "link",
      width: 320,
      align: "right",
      scrolls: true,
      shows: (bar) => bar.surface === "link" && bar.view === "transcript",
      Card: LinkCard,
    },
  ],
  pills: [{ id: "sala", order: 30, shows: () => model().getSnapshot().active, Pill: RoomPill }],
  duties: [RoomDuty, ListenerLinkDuty],
});

declare module "../../ui/bar/plugin" {
  interface BarActionIds {
    "sala.toggle": true;
    "sala.create": true;
    "sala.invite": true;
    "sala.join": true;
    "link.toggle": true;
  }
}
