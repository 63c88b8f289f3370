// The column of cards under the island, in its order from top to bottom: the
// bar's own cards and, at their place, the features' (../plugins). Each shows
// under its condition; a card the bar adds goes into this list, a feature's
// into its bar plug-in.
import { Suspense, type ReactNode } from "react";
import { openMeetingFromBar, openRoomInBrowser } from "../../../features/meetings";
import { lazyView } from "../../../ui/lazyView";
import { Presence } from "../../../ui/motion";
import { pluginCards } from "../plugins";
import { useBarScope, type BarScope } from "../scope";
import { IslandCard } from "./Island";
import { LangSuggestCard, OpacityCard, Toast } from "./cards";
import { MenuItems } from "./parts";

// The settings panel carries the settings window's whole column: it loads when
// the user first opens it, not with the bar, and with the whole text table,
// since most of its texts lie outside the bar's start texts.
const SettingsPanel = lazyView(() => import("../menus/SettingsPanel").then((m) => m.SettingsPanel));
// Cards the user opens (or that come up now and then) load the first time they show.
const HearingCard = lazyView(() => import("../../../features/audio/views/HearingCard").then((m) => m.HearingCard));
const UpdateCard = lazyView(() => import("../../../features/updates/UpdateViews").then((m) => m.UpdateCard));
const NotificationList = lazyView(() =>
  import("../../../features/notifications/NotificationList").then((m) => m.NotificationList),
);
const SoonCard = lazyView(() => import("../../../features/agenda/views/SoonCard").then((m) => m.SoonCard));
const LanguageCard = lazyView(() => import("../../../features/language/LanguageCard").then((m) => m.LanguageCard));
// Not drawn at the first paint unless something is pending: they load as soon
// as the bar is idle after it (preloadLaterViews), so that the tour's tip or a
// menu shows complete when it comes.
export const TourTip = lazyView(() => import("../../../features/tour/TourTip").then((m) => m.TourTip));
export const IslandMenu = lazyView(() => import("../menus/MenuViews").then((m) => m.IslandMenu));
export const ProfileMenu = lazyView(() => import("../menus/MenuViews").then((m) => m.ProfileMenu));
export const MeetingLeaveCard = lazyView(() =>
  import("../../../features/meetingstrip/views").then((m) => m.MeetingLeaveCard),
);

export interface ColumnCard {
  id: string;
  shows: (s: BarScope) => boolean;
  draw: (s: BarScope) => ReactNode;
}

const transcript = (s: BarScope) => s.state.view === "transcript";

export const columnCards: readonly ColumnCard[] = [
  {
    id: "tour",
    shows: (s) => s.tour.tipShown,
    draw: (s) => <TourTip tour={s.tour.tour} step={s.tour.tour.step!} name={s.tour.vmicName} />,
  },
  {
    id: "suggest",
    shows: (s) => !!s.engine.langSuggest && s.surfaces.pop === null,
    draw: (s) => (
      <LangSuggestCard
        code={s.engine.langSuggest}
        onNo={() => s.bar.run("lang.suggest.no")}
        onYes={() => s.bar.run("lang.suggest.yes")}
      />
    ),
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
      s.surfaces.surface === null &&
      !s.tour.tipShown &&
      !s.near.phoneLive &&
      !s.duties.meeting.status.open &&
      !s.duties.meeting.asking,
    draw: (s) => (
      <IslandCard width={340}>
        <SoonCard
          meeting={s.duties.agenda.soon!}
          now={s.duties.agenda.now}
          locale={s.system.locale}
          onLater={() => s.bar.run("agenda.later")}
          onBrowser={() => s.bar.run("agenda.browser")}
          onJoin={() => s.bar.run("agenda.join")}
        />
      </IslandCard>
    ),
  },
  {
    id: "close",
    shows: (s) => s.surfaces.surface === "close",
    draw: (s) => (
      <IslandCard width={300} attrs={{ "data-card": "close" }}>
        <IslandMenu
          dock={
            s.duties.meeting.canDock
              ? {
                  docked: s.duties.meeting.docked,
                  onToggle: () => {
                    s.bar.openSurface(null);
                    s.bar.run("meeting.dock");
                  },
                }
              : null
          }
          extra={<MenuItems menu="island" />}
          onOpacity={() => s.bar.run("opacity.open")}
          onHide={() => s.bar.run("island.hide")}
          onQuit={() => s.bar.run("island.quit")}
        />
      </IslandCard>
    ),
  },
  { id: "toast", shows: (s) => s.toast !== null, draw: (s) => <Toast text={s.toast!} /> },
  {
    id: "update",
    shows: (s) => s.surfaces.surface === null && s.updates.cardWanted,
    draw: (s) => (
      <IslandCard width={320} attrs={{ "data-card": "update" }}>
        <UpdateCard updater={s.updates.updater} onLater={() => s.bar.run("update.later")} />
      </IslandCard>
    ),
  },
  {
    id: "opacity",
    shows: (s) => s.surfaces.surface === "opacity",
    draw: () => (
      <IslandCard width={260} align="right" attrs={{ "data-card": "opacity" }}>
        <OpacityCard />
      </IslandCard>
    ),
  },
  // The features' cards, each while its surface is open or its own condition holds.
  ...pluginCards.map((c): ColumnCard => ({
    id: c.id,
    shows: (s) => (c.shows ? c.shows(s.bar) : s.surfaces.surface === c.id),
    draw: (s) => (
      <IslandCard
        width={c.width ?? 320}
        align={c.align}
        maxHeight={c.scrolls ? s.size.maxPanel : undefined}
        attrs={{ "data-card": c.id }}
      >
        <c.Card bar={s.bar} />
      </IslandCard>
    ),
  })),
  {
    id: "lang",
    shows: (s) => transcript(s) && s.surfaces.surface === "lang",
    draw: (s) => (
      <IslandCard width={440} maxHeight={s.size.maxPanel} attrs={{ "data-card": "lang" }}>
        <LanguageCard
          update={s.update}
          mine={s.langs.mine}
          target={s.langs.target}
          otherLangs={Array.isArray(s.settings.otherLangs) ? s.settings.otherLangs : []}
          voiceMode={s.voiceMode}
          onVoiceMode={s.switchVoiceMode}
          onClose={() => s.bar.run("card.close")}
          account={s.account}
          inMeeting={s.near.roomActive}
          onlyMe={s.onlyMe}
        />
      </IslandCard>
    ),
  },
  {
    id: "monitor",
    shows: (s) => transcript(s) && s.surfaces.surface === "monitor",
    draw: (s) => (
      <IslandCard width={320} align="right" attrs={{ "data-card": "monitor" }}>
        <HearingCard
          settings={s.settings}
          update={s.update}
          onClose={() => s.bar.run("card.close")}
          showOriginal={!s.near.roomActive && s.voiceMode !== "original"}
        />
      </IslandCard>
    ),
  },
  {
    id: "profile",
    shows: (s) => transcript(s) && s.surfaces.surface === "profile" && s.me !== null,
    draw: (s) => (
      <IslandCard width={300} align="left" attrs={{ "data-card": "profile" }}>
        <ProfileMenu
          me={s.me!}
          updateTo={s.updates.offered}
          extra={<MenuItems menu="profile" />}
          onOpen={() => s.bar.run("account.web")}
          onTour={() => s.bar.run("tour.start")}
          onUpdate={() => {
            s.bar.run("card.close");
            s.bar.run("update.install");
          }}
          onSignOut={() => s.bar.run("account.signOut")}
        />
      </IslandCard>
    ),
  },
  {
    id: "notifs",
    shows: (s) => transcript(s) && s.surfaces.surface === "notifs",
    draw: (s) => (
      <IslandCard width={340} align="right" maxHeight={s.size.maxPanel} attrs={{ "data-card": "notifs" }}>
        <NotificationList
          list={s.notes.list}
          translating={s.state.translating}
          onRead={(id) => void s.notes.read(id)}
          onClear={() => void s.notes.clear()}
          onClose={() => s.bar.run("card.close")}
          onUpdate={(n) => {
            void s.notes.read(n.id);
            s.bar.run("update.fromBell");
          }}
          onMeeting={(room) => {
            s.bar.run("card.close");
            void openMeetingFromBar(s.bar, room);
          }}
          onBrowser={(room) => {
            s.bar.run("card.close");
            void openRoomInBrowser(room, s.bar.toast);
          }}
        />
      </IslandCard>
    ),
  },
  {
    id: "settings",
    shows: (s) => s.surfaces.panelOpen && transcript(s),
    draw: (s) => (
      <SettingsPanel
        maxHeight={s.size.maxPanel}
        onClose={() => s.bar.run("settings.close")}
        onTour={() => s.bar.run("tour.start")}
        account={s.account}
        engine={s.engine}
      />
    ),
  },
];

export function CardColumn() {
  const s = useBarScope();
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
