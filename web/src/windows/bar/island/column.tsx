// The column of cards under the island, in its order from top to bottom: the
// bar's own cards and, at their place, the features' (../plugins). Each shows
// under its condition; a card the bar adds goes into this list, a feature's
// into its bar plug-in.
import { Suspense, type ReactNode } from "react";
import { useStore } from "../../../platform/store";
import { useBackend, type Account } from "../../../features/account";
import { openMeetingFromBar, openRoomInBrowser } from "../../../features/meetings";
import { useNotifications } from "../../../features/notifications";
import { useSettings, type UseSettings } from "../../../features/settings";
import { LazySoonCard as SoonCard } from "../../../features/agenda/lazy";
import { LazyHearingCard as HearingCard } from "../../../features/audio/lazy";
import { LazyLanguageCard as LanguageCard } from "../../../features/language/lazy";
import { LazyMeetingLeaveCard } from "../../../features/meetingstrip/lazy";
import { LazyNotificationList as NotificationList } from "../../../features/notifications/lazy";
import { LazyTourTip } from "../../../features/tour/lazy";
import { LazyUpdateCard as UpdateCard } from "../../../features/updates/lazy";
import { lazyView } from "../../../ui/lazyView";
import { Presence } from "../../../ui/motion";
import type { ActionTable } from "../actions/useActionTable";
import { pluginCards } from "../plugins";
import { useBarScope, type BarPicture } from "../scope";
import { popOf } from "../state/surfaces";
import { IslandCard } from "./Island";
import { LangSuggestCard, OpacityCard, Toast } from "./cards";
import { MenuItems } from "./parts";

// The settings panel carries the settings window's whole column: it loads when
// the user first opens it, not with the bar, and with the whole text table,
// since most of its texts lie outside the bar's start texts.
const SettingsPanel = lazyView(() => import("../menus/SettingsPanel").then((m) => m.SettingsPanel));
// Cards the user opens (or that come up now and then) load the first time they
// show (the features' cards: HearingCard, UpdateCard, NotificationList,
// SoonCard, LanguageCard). Not drawn at the first paint unless something is
// pending, the tour's tip, the menus and the meeting's leave card load as soon
// as the bar is idle after it (preloadLaterViews), so that each shows complete
// when it comes.
export const TourTip = LazyTourTip;
export const IslandMenu = lazyView(() => import("../menus/MenuViews").then((m) => m.IslandMenu));
export const ProfileMenu = lazyView(() => import("../menus/MenuViews").then((m) => m.ProfileMenu));
export const MeetingLeaveCard = LazyMeetingLeaveCard;

/** What the column's cards are decided and drawn from. */
export interface Column extends BarPicture {
  table: ActionTable;
  surface: string | null;
  /** The open card, if the surface is one. */
  pop: string | null;
  toast: string | null;
  settings: UseSettings["settings"];
  update: UseSettings["update"];
  account: Account;
  notes: ReturnType<typeof useNotifications>;
}

export interface ColumnCard {
  id: string;
  shows: (s: Column) => boolean;
  draw: (s: Column) => ReactNode;
}

const transcript = (s: Column) => s.state.view === "transcript";
/** A room link asks whether to switch rooms (the first of the rooms' due cards, Neighbours.roomCards). */
const switchAsked = (s: Column) => (s.near.roomCards & 1) !== 0;

export const columnCards: readonly ColumnCard[] = [
  {
    id: "tour",
    shows: (s) => s.tour.tipShown,
    draw: (s) => <TourTip tour={s.tour.tour} step={s.tour.tour.step!} name={s.tour.vmicName} />,
  },
  {
    id: "suggest",
    shows: (s) => !!s.engine.langSuggest && s.pop === null,
    draw: (s) => <LangSuggestCard code={s.engine.langSuggest} table={s.table} />,
  },
  {
    id: "meeting-close",
    shows: (s) => s.duties.meeting.asking,
    draw: (s) => (
      <IslandCard width={340}>
        <MeetingLeaveCard
          title={s.duties.meeting.status.title}
          onStay={s.duties.meeting.stay}
          onLeave={s.duties.meeting.leave}
        />
      </IslandCard>
    ),
  },
  {
    id: "agenda-soon",
    shows: (s) =>
      !!s.duties.agenda.soon &&
      s.surface === null &&
      !s.tour.tipShown &&
      !s.near.phoneLive &&
      !s.duties.meeting.status.open &&
      !s.duties.meeting.asking &&
      // The question a room link asks waits for an answer: the reminder steps aside until then.
      !switchAsked(s),
    draw: (s) => (
      <IslandCard width={340}>
        <SoonCard
          meeting={s.duties.agenda.soon!}
          now={s.duties.agenda.now}
          locale={s.system.locale}
          onLater={() => s.table.run("agenda.later")}
          onBrowser={() => s.table.run("agenda.browser")}
          onJoin={() => s.table.run("agenda.join")}
        />
      </IslandCard>
    ),
  },
  {
    id: "close",
    shows: (s) => s.surface === "close",
    draw: (s) => (
      <IslandCard width={300} attrs={{ "data-card": "close" }}>
        <IslandMenu
          table={s.table}
          dock={
            s.duties.meeting.canDock
              ? {
                  docked: s.duties.meeting.docked,
                  onToggle: () => {
                    s.bar.openSurface(null);
                    s.table.run("meeting.dock");
                  },
                }
              : null
          }
          extra={<MenuItems menu="island" />}
        />
      </IslandCard>
    ),
  },
  { id: "toast", shows: (s) => s.toast !== null, draw: (s) => <Toast text={s.toast!} /> },
  {
    id: "update",
    shows: (s) => s.surface === null && s.updates.cardWanted,
    draw: (s) => (
      <IslandCard width={320} attrs={{ "data-card": "update" }}>
        <UpdateCard updater={s.updates.updater} onLater={() => s.table.run("update.later")} />
      </IslandCard>
    ),
  },
  {
    id: "opacity",
    shows: (s) => s.surface === "opacity",
    draw: () => (
      <IslandCard width={260} align="right" attrs={{ "data-card": "opacity" }}>
        <OpacityCard />
      </IslandCard>
    ),
  },
  // The features' cards, each while its surface is open or its own condition holds.
  ...pluginCards.map((c): ColumnCard => ({
    id: c.id,
    shows: (s) => (c.shows ? c.shows(s.bar) : s.surface === c.id),
    draw: (s) => (
      <IslandCard
        width={c.width ?? 320}
        align={c.align}
        maxHeight={c.scrolls ? s.maxPanel : undefined}
        attrs={{ "data-card": c.id }}
      >
        <c.Card bar={s.bar} />
      </IslandCard>
    ),
  })),
  {
    id: "lang",
    shows: (s) => transcript(s) && s.surface === "lang",
    draw: (s) => (
      <IslandCard width={440} maxHeight={s.maxPanel} attrs={{ "data-card": "lang" }}>
        <LanguageCard
          update={s.update}
          mine={s.langs.mine}
          target={s.langs.target}
          otherLangs={Array.isArray(s.settings.otherLangs) ? s.settings.otherLangs : []}
          voiceMode={s.voiceMode}
          onVoiceMode={s.switchVoiceMode}
          onClose={() => s.table.run("card.close")}
          account={s.account}
          inMeeting={s.near.roomActive}
          onlyMe={s.onlyMe}
        />
      </IslandCard>
    ),
  },
  {
    id: "monitor",
    shows: (s) => transcript(s) && s.surface === "monitor",
    draw: (s) => (
      <IslandCard width={320} align="right" attrs={{ "data-card": "monitor" }}>
        <HearingCard
          settings={s.settings}
          update={s.update}
          onClose={() => s.table.run("card.close")}
          showOriginal={!s.near.roomActive && s.voiceMode !== "original"}
        />
      </IslandCard>
    ),
  },
  {
    id: "profile",
    shows: (s) => transcript(s) && s.surface === "profile" && s.me !== null,
    draw: (s) => (
      <IslandCard width={300} align="left" attrs={{ "data-card": "profile" }}>
        <ProfileMenu
          table={s.table}
          me={s.me!}
          updateTo={s.updates.offered}
          extra={<MenuItems menu="profile" />}
          onUpdate={() => {
            s.table.run("card.close");
            s.table.run("update.install");
          }}
        />
      </IslandCard>
    ),
  },
  {
    id: "notifs",
    shows: (s) => transcript(s) && s.surface === "notifs",
    draw: (s) => (
      <IslandCard width={340} align="right" maxHeight={s.maxPanel} attrs={{ "data-card": "notifs" }}>
        <NotificationList
          list={s.notes.list}
          translating={s.state.translating}
          onRead={(id) => void s.notes.read(id)}
          onClear={() => void s.notes.clear()}
          onClose={() => s.table.run("card.close")}
          onUpdate={(n) => {
            void s.notes.read(n.id);
            s.table.run("update.fromBell");
          }}
          onMeeting={(room) => {
            s.table.run("card.close");
            void openMeetingFromBar(s.bar, room);
          }}
          onBrowser={(room) => {
            s.table.run("card.close");
            void openRoomInBrowser(room, s.bar.toast);
          }}
        />
      </IslandCard>
    ),
  },
  {
    id: "settings",
    shows: (s) => s.surface === "settings" && transcript(s),
    draw: (s) => (
      <SettingsPanel
        maxHeight={s.maxPanel}
        closeLabel={s.table.label("settings.close")}
        onClose={() => s.table.run("settings.close")}
        onTour={() => s.table.run("tour.start")}
        account={s.account}
        engine={s.engine}
      />
    ),
  },
];

export function CardColumn() {
  const { table, picture, toast } = useBarScope();
  const p = useStore(picture);
  const { settings, update } = useSettings();
  const s: Column = {
    ...p,
    table,
    surface: p.bar.surface,
    pop: popOf(p.bar.surface),
    toast: useStore(toast),
    settings,
    update,
    account: useBackend(),
    notes: useNotifications(),
  };
  return (
    <Presence>
      {columnCards
        .filter((c) => c.shows(s))
        .map((c) => (
          <Suspense key={c.id} fallback={null}>
            {c.draw(s)}
          </Suspense>
        ))}
    </Presence>
  );
}

/** The views drawn only when something happens, loaded on the first idle moment after the first paint. */
export const columnLaterViews = () =>
  Promise.all([TourTip.preload(), IslandMenu.preload(), ProfileMenu.preload(), MeetingLeaveCard.preload()]);
