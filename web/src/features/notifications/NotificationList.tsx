// The bell's card: the entries newest first with their read marks, times and
// actions, and the header's "Mark as read" and "Clear".
import { useEffect, useState, type ReactNode } from "react";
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
    case "store":
      return uiText("notif.store", { file: p.file ?? "", copy: p.copy ?? "" });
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

/** An action of an entry: a button of its own beside the entry's. */
function EntryLink({ title, onClick, children }: { title?: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={`${linkClass} self-start`} title={title} onClick={onClick} {...keepFromBar}>
      {children}
    </button>
  );
}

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
          {list.map((n) => {
            const body = (
              <>
                <span className={`text-caption ${n.read ? "text-white/80" : "font-semibold text-white"}`}>
                  {entryText(n)}
                </span>
                <span className="text-micro text-white/70">{notificationTime(n.at, now, locale)}</span>
              </>
            );
            return (
              <li
                key={n.id}
                data-notif={n.kind}
                data-unread={n.read ? undefined : ""}
                className="flex items-start gap-2 rounded-[10px] px-2 py-1.5 hover:bg-white/[0.06]"
              >
                <span
                  aria-hidden
                  className={`mt-1.5 size-1.5 shrink-0 rounded-full ${n.read ? "bg-white/25" : "bg-accent"}`}
                />
                <div className="flex min-w-0 flex-1 flex-col gap-0.5">
                  {/* An unread entry is pressed to mark it read. Its actions are
                      buttons beside that one, not inside it: a control inside
                      another is one object to a screen reader and the keyboard. */}
                  {n.read ? (
                    body
                  ) : (
                    <button
                      type="button"
                      data-notif-entry=""
                      title={uiText("notif.markRead")}
                      onClick={() => onRead(n.id)}
                      {...keepFromBar}
                      className="flex flex-col gap-0.5 rounded-[6px] text-start"
                    >
                      {body}
                    </button>
                  )}
                  {n.kind === "update" ? (
                    <span>
                      <EntryLink
                        title={translating ? uiText("island.update.busy") : undefined}
                        onClick={() => onUpdate(n)}
                      >
                        {uiText("notif.update.action")}
                      </EntryLink>
                    </span>
                  ) : null}
                  {n.kind === "meeting" && n.params?.room ? (
                    <span className="flex gap-1">
                      <EntryLink
                        onClick={() => {
                          onRead(n.id);
                          onMeeting(n.params.room!);
                        }}
                      >
                        {uiText("agenda.joinApp")}
                      </EntryLink>
                      <EntryLink
                        onClick={() => {
                          onRead(n.id);
                          onBrowser(n.params.room!);
                        }}
                      >
                        {uiText("agenda.browser")}
                      </EntryLink>
                    </span>
                  ) : null}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
