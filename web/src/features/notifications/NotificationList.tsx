// The bell's card: the entries newest first with their read marks, times and
// actions, and the header's "Mark as read" and "Clear".
import { useEffect, useState } from "react";
import { Bell } from "lucide-react";
import { currentLocale, uiText } from "../../platform/i18n/locale";
import type { AppNotification } from "../../platform/types";
import { CardHeader, keepFromBar } from "../../ui/bar/CardHeader";
import { notificationTime, unreadCount } from "./rules";

function entryText(n: AppNotification): string {
  const p = n.params ?? {};
  switch (n.kind) {
    case "update":
      return uiText("notif.update", { version: p.version ?? "" });
    case "server":
      return uiText("notif.server");
    case "error":
      return uiText("notif.error");
    case "meeting":
      return uiText("notif.meeting", { title: p.title || uiText("agenda.untitled"), time: p.time ?? "" });
    case "device":
      if (p.what === "reopened") return uiText("mic.reopened");
      if (p.what === "cable") return uiText("notif.device.cable");
      return uiText("notif.device.mic", { name: p.name ?? "" });
    default:
      return "";
  }
}

/** Ticks once a minute so that "now" and "3 minutes ago" stay true while the card is open. */
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(t);
  }, []);
  return now;
}

const linkClass = "rounded-full px-2 py-0.5 text-caption font-semibold text-accent-ink hover:bg-white/10";

export function NotificationList({
  list,
  translating,
  onRead,
  onClear,
  onUpdate,
  onMeeting,
  onBrowser,
  onClose,
}: {
  list: readonly AppNotification[];
  translating: boolean;
  onRead: (id?: string) => void;
  onClear: () => void;
  onUpdate: (n: AppNotification) => void;
  onMeeting: (room: string) => void;
  onBrowser: (room: string) => void;
  onClose: () => void;
}) {
  const now = useMinuteClock();
  const locale = currentLocale();
  const unread = unreadCount(list);
  return (
    <div data-notifications={list.length} data-no-toggle="" className="flex flex-col">
      <CardHeader
        icon={<Bell />}
        title={uiText("notif.title")}
        closeLabel={uiText("common.close")}
        onClose={onClose}
        actions={
          <>
            {unread > 0 ? (
              <button type="button" data-notif-read="" className={linkClass} onClick={() => onRead()} {...keepFromBar}>
                {uiText("notif.markRead")}
              </button>
            ) : null}
            {list.length > 0 ? (
              <button type="button" data-notif-clear="" className={linkClass} onClick={onClear} {...keepFromBar}>
                {uiText("notif.clear")}
              </button>
            ) : null}
          </>
        }
      />
      {list.length === 0 ? (
        <p className="py-4 text-center text-caption text-white/70">{uiText("notif.none")}</p>
      ) : (
        <ul className="flex max-h-[280px] flex-col gap-0.5 overflow-y-auto">
          {list.map((n) => (
            <li key={n.id} data-notif={n.kind} data-unread={n.read ? undefined : ""}>
              <div
                role={n.read ? undefined : "button"}
                tabIndex={n.read ? undefined : 0}
                onClick={() => !n.read && onRead(n.id)}
                onKeyDown={(e) => {
                  if (!n.read && (e.key === "Enter" || e.key === " ")) onRead(n.id);
                }}
                {...keepFromBar}
                className="flex items-start gap-2 rounded-[10px] px-2 py-1.5 hover:bg-white/[0.06]"
              >
                <span
                  aria-hidden
                  className={`mt-1.5 size-1.5 shrink-0 rounded-full ${n.read ? "bg-white/25" : "bg-accent"}`}
                />
                <div className="flex min-w-0 flex-1 flex-col gap-0.5">
                  <span className={`text-caption ${n.read ? "text-white/80" : "font-semibold text-white"}`}>
                    {entryText(n)}
                  </span>
                  <span className="text-micro text-white/70">{notificationTime(n.at, now, locale)}</span>
                  {n.kind === "update" ? (
                    <span>
                      <button
                        type="button"
                        className={linkClass}
                        title={translating ? uiText("island.update.busy") : undefined}
                        onClick={(e) => {
                          e.stopPropagation();
                          onUpdate(n);
                        }}
                        {...keepFromBar}
                      >
                        {uiText("notif.update.action")}
                      </button>
                    </span>
                  ) : null}
                  {n.kind === "meeting" && n.params?.room ? (
                    <span className="flex gap-1">
                      <button
                        type="button"
                        className={linkClass}
                        onClick={(e) => {
                          e.stopPropagation();
                          onRead(n.id);
                          onMeeting(n.params.room!);
                        }}
                        {...keepFromBar}
                      >
                        {uiText("agenda.joinApp")}
                      </button>
                      <button
                        type="button"
                        className={linkClass}
                        onClick={(e) => {
                          e.stopPropagation();
                          onRead(n.id);
                          onBrowser(n.params.room!);
                        }}
                        {...keepFromBar}
                      >
                        {uiText("agenda.browser")}
                      </button>
                    </span>
                  ) : null}
                </div>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
