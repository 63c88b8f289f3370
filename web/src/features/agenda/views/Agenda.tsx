// The calendar of the user's meetings: a day, week or month around an anchor,
// the rooms live right now, and the side panel of the meeting picked. New
// meetings are made on the rooms site's page for a new meeting.
import { useEffect, useMemo, useState } from "react";
import type { LiveRoom, Meeting } from "../../../platform/backend/records";
import type { OrgBrand } from "../../../platform/backend/org";
import {
  AGENDA_VIEW_KEY,
  periodLabel,
  readAgendaView,
  startOfDay,
  stepAnchor,
  viewRange,
  type AgendaView,
} from "../rules/calendar";
import { useAgendaData, type AgendaAccount } from "../useAgendaData";
import { openRoomInBrowser, openRoomsPage, toastFromWindow } from "../../meetings";
import { AgendaHeader, LiveStrip, MeetingPanel } from "./Parts";
import { MonthGrid } from "./MonthGrid";
import { TimeGrid } from "./TimeGrid";

/** The clock the views draw "now" with is renewed this often. */
export const AGENDA_CLOCK_MS = 30_000;

function storedView(): AgendaView {
  try {
    return readAgendaView(localStorage.getItem(AGENDA_VIEW_KEY));
  } catch {
    return "week";
  }
}

export interface AgendaProps {
  account: AgendaAccount;
  brand: OrgBrand | null;
  locale: string;
  /** Opens a room in the application's meeting window. */
  join: (roomId: string) => void;
  /** Copies a text; true when it was copied. */
  copy: (text: string) => Promise<boolean>;
}

export function Agenda({ account, brand, locale, join, copy }: AgendaProps) {
  const [view, setView] = useState<AgendaView>(storedView);
  const [anchor, setAnchor] = useState(() => Date.now());
  const [now, setNow] = useState(() => Date.now());
  const [selected, setSelected] = useState<Meeting | null>(null);

  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), AGENDA_CLOCK_MS);
    return () => clearInterval(t);
  }, []);
  useEffect(() => {
    try {
      localStorage.setItem(AGENDA_VIEW_KEY, view);
    } catch {
      // The choice then lasts only as long as the page.
    }
  }, [view]);

  const range = useMemo(() => viewRange(view, anchor, locale), [view, anchor, locale]);
  const data = useAgendaData(account, range.from, range.to);
  // The panel shows the freshest copy of its meeting that the list holds.
  const shown = selected ? (data.meetings.find((m) => m.id === selected.id) ?? selected) : null;

  const openDay = (d: Date) => {
    setAnchor(startOfDay(d).getTime());
    setView("day");
  };
  const joinRoom = (id: string) => join(id);

  return (
    <div data-agenda-view={view} className="flex h-full min-h-0 flex-col bg-bg text-ink">
      <AgendaHeader
        brand={brand}
        locale={locale}
        view={view}
        period={periodLabel(view, range, anchor, locale)}
        onToday={() => setAnchor(Date.now())}
        onStep={(dir) => setAnchor((a) => stepAnchor(view, a, dir).getTime())}
        onView={setView}
        onNew={() => void openRoomsPage("/new", toastFromWindow)}
      />
      <LiveStrip rooms={data.liveRooms} canShow={data.canShow} onJoin={(r: LiveRoom) => joinRoom(r.id)} />
      <div className="flex min-h-0 flex-1">
        <main
          className="flex min-w-0 flex-1 flex-col"
          data-agenda-meetings={data.meetings.length}
          data-agenda-loaded={data.loaded ? "" : undefined}
        >
          {view === "month" ? (
            <MonthGrid
              days={range.days}
              month={new Date(anchor).getMonth()}
              meetings={data.meetings}
              now={now}
              locale={locale}
              selectedId={shown?.id ?? null}
              onSelect={setSelected}
              onOpenDay={openDay}
            />
          ) : (
            <TimeGrid
              days={range.days}
              meetings={data.meetings}
              now={now}
              locale={locale}
              selectedId={shown?.id ?? null}
              onSelect={setSelected}
            />
          )}
        </main>
        {shown ? (
          <MeetingPanel
            meeting={shown}
            locale={locale}
            onClose={() => setSelected(null)}
            onJoin={() => joinRoom(shown.id)}
            onBrowser={() => void openRoomInBrowser(shown.id, toastFromWindow)}
            onCopy={copy}
          />
        ) : null}
      </div>
    </div>
  );
}
