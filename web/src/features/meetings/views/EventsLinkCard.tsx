// The events link card: the address through which an audience listens, the
// user's current event and who is listening. Names come from listeners and
// events from the web application: text, never markup.
import { Radio, Users } from "lucide-react";
import type { EventLink } from "../../../platform/backend/records";
import { uiText } from "../../../platform/i18n/locale";
import { Avatar, Button } from "../../../ui/kit";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { languageBadge } from "../rules/meetings";
import type { Registration } from "../link/useListenerLink";
import { CardHeader } from "./parts";

export interface LinkRoster {
  listeners: number;
  names: { name: string; lang: string }[];
}

const stateLook: Record<string, { key: Parameters<typeof uiText>[0]; cls: string }> = {
  live: { key: "link.event.state.live", cls: "text-accent-ink" },
  preparing: { key: "link.event.state.preparing", cls: "text-warning-ink" },
  waiting: { key: "link.event.state.waiting", cls: "text-info-ink" },
};

export function EventsLinkCard({
  registration,
  roster,
  event,
  onCopyEvent,
  onPrep,
  onCreateEvent,
  onClose,
}: {
  registration: Registration;
  roster: LinkRoster;
  event: EventLink | null;
  onCopyEvent(): void;
  onPrep(): void;
  onCreateEvent(): void;
  onClose(): void;
}) {
  const n = Math.max(roster.listeners, roster.names.length);
  const look = stateLook[event?.state ?? ""] ?? stateLook.waiting!;
  return (
    <div data-events-link className="flex flex-col gap-2.5 text-white">
      <CardHeader
        icon={<Radio size={14} />}
        title={uiText("link.title")}
        action={
          n > 0 ? (
            <span data-link-listeners={n} className="inline-flex items-center gap-1 text-caption text-white/80">
              <span aria-hidden className="size-1.5 rounded-full bg-accent" />
              {uiText("bar.listeners", { n })}
            </span>
          ) : null
        }
        onClose={onClose}
      />
      <p className="text-caption text-white/65">{uiText("link.subtitle")}</p>
      {event ? (
        <div data-event={event.state} className="flex flex-col gap-2 rounded-[12px] bg-white/5 p-2.5">
          <div className="flex items-center gap-2">
            <span className="min-w-0 flex-1 truncate text-body font-semibold">
              {event.name || uiText("link.event.yours")}
            </span>
            <span className={`text-caption font-semibold ${look.cls}`}>{uiText(look.key)}</span>
          </div>
          <span className="truncate select-text font-mono text-caption text-white/75" title={event.url}>
            {event.url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")}
          </span>
          {registration.url ? <p className="text-caption text-white/60">{uiText("link.event.on")}</p> : null}
          <div className="flex gap-2">
            <Button size="sm" data-link-copy {...stopBarPointer} onClick={onCopyEvent}>
              {uiText("link.copy")}
            </Button>
            <Button size="sm" variant="secondary" data-link-prep {...stopBarPointer} onClick={onPrep}>
              {uiText("link.event.prep")}
            </Button>
          </div>
          {registration.state === "failed" ? (
            <p role="alert" className="text-caption text-danger">
              {uiText("link.register.failed")}
            </p>
          ) : null}
        </div>
      ) : (
        <Button
          size="sm"
          variant="secondary"
          data-link-new
          {...stopBarPointer}
          onClick={onCreateEvent}
          className="self-start"
        >
          {uiText("link.event.new")}
        </Button>
      )}
      <section className="flex flex-col gap-1">
        <h3 className="text-micro font-semibold uppercase tracking-wide text-white/50">
          {uiText("bar.listeners.now")}
        </h3>
        {roster.names.length ? (
          <ul className="flex max-h-[120px] flex-col gap-1 overflow-y-auto">
            {roster.names.map((l, i) => (
              <li key={`${i}-${l.name}`} className="flex items-center gap-2 text-caption">
                <Avatar name={l.name || "?"} size="xs" decorative />
                <span className="min-w-0 flex-1 truncate text-white/70">{l.name || uiText("bar.listeners.anon")}</span>
                {l.lang ? (
                  <span className="rounded-[4px] bg-white/10 px-1 text-micro font-semibold uppercase">
                    {languageBadge(l.lang)}
                  </span>
                ) : null}
              </li>
            ))}
          </ul>
        ) : (
          <p className="flex items-center gap-1.5 text-caption text-white/50">
            <Users size={13} aria-hidden />
            {uiText("bar.listeners.none")}
          </p>
        )}
      </section>
    </div>
  );
}
