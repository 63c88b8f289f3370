// The room entry: where to meet, who gets in, the languages, starting a
// meeting, and joining one by code or link. Shown in the bar's column and on
// its own in the rooms window. A language picker replaces the whole view while
// it is open.
import { useEffect, useId, useState } from "react";
import { CalendarDays, Headphones, Link2, Video, Phone } from "lucide-react";
import { currentLocale, languageName, uiText } from "../../../platform/i18n/locale";
import { Button, TextInput } from "../../../ui/kit";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { LanguageField, LanguageSheet } from "../../language";
import type { Meeting } from "../rules/meetings";
import { parseRoomCode } from "../rules/rooms";
import { clockHHMM, upcomingLabel, upcomingShown, type SalaEntryRequest, type SalaStart } from "../sala/entry";
import { CardHeader } from "./parts";

export interface SalaEntryModel {
  entry: SalaEntryRequest | null;
  busy: boolean;
  error: string | null;
  create(start: SalaStart): Promise<void>;
  enter(start: SalaStart): Promise<void>;
  closeEntry(): void;
}

export interface SalaEntryProps {
  sala: SalaEntryModel;
  mine: string;
  signedOut: boolean;
  onSignIn(): void;
  onCreateMeeting(visibility: "private" | "public"): void;
  onOpenMeeting(roomId: string): void;
  upcoming: readonly Meeting[];
  now: number;
  onAgenda(): void;
  callOpen: boolean;
  resolveVenue(roomId: string): Promise<"video" | "app" | "phone" | null | undefined>;
}

export function SalaEntry(props: SalaEntryProps) {
  const e = props.sala.entry;
  if (!e) return null;
  // The view's own choices start again whenever the request changes.
  return <EntryBody key={`${e.kind}|${e.mode}|${e.room}|${e.hear}|${e.speak}|${e.invalid}`} {...props} entry={e} />;
}

function Section({ title, children }: { title?: string; children: React.ReactNode }) {
  return (
    <section className="flex flex-col gap-1.5">
      {title ? <h3 className="text-micro font-semibold uppercase tracking-wide text-white/50">{title}</h3> : null}
      {children}
    </section>
  );
}

function Choice({
  name,
  checked,
  onChange,
  title,
  hint,
  badge,
  icon,
  value,
}: {
  name: string;
  checked: boolean;
  onChange: () => void;
  title: string;
  hint?: string;
  badge?: string | null;
  icon?: React.ReactNode;
  value: string;
}) {
  return (
    <label
      data-choice={value}
      data-checked={checked ? "" : undefined}
      {...stopBarPointer}
      className={`flex cursor-default items-start gap-2.5 rounded-[12px] border px-3 py-2 ${checked ? "border-accent bg-accent-soft/40" : "border-white/10 hover:bg-white/5"}`}
    >
      <input
        type="radio"
        name={name}
        value={value}
        checked={checked}
        onChange={onChange}
        className="mt-1 accent-[var(--accent)]"
      />
      <span className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="flex flex-wrap items-center gap-1.5 text-body font-semibold">
          {icon}
          {title}
          {badge ? (
            <span className="rounded-full bg-accent px-1.5 text-micro font-semibold text-on-accent">{badge}</span>
          ) : null}
        </span>
        {hint ? <span className="text-caption text-white/60">{hint}</span> : null}
      </span>
    </label>
  );
}

function EntryBody({
  sala,
  entry,
  mine,
  signedOut,
  onSignIn,
  onCreateMeeting,
  onOpenMeeting,
  upcoming,
  now,
  onAgenda,
  callOpen,
  resolveVenue,
}: SalaEntryProps & { entry: SalaEntryRequest }) {
  const [kind, setKind] = useState(entry.kind);
  const [code, setCode] = useState(entry.room);
  const [speak, setSpeak] = useState(entry.speak || mine);
  const [hear, setHear] = useState(entry.hear || mine);
  const [visibility, setVisibility] = useState<"private" | "public">("private");
  const [listenOnly, setListenOnly] = useState(false);
  const [expanded, setExpanded] = useState(!!(entry.speak || entry.hear));
  const [picker, setPicker] = useState<"speak" | "hear" | null>(null);
  const [joining, setJoining] = useState(false);
  const codeId = useId();
  // The join step of a link: Enter joins. Focus without scrolling: in the bar
  // the card sits in a window sized to its content.
  useEffect(() => {
    if (entry.mode === "join") document.getElementById(codeId)?.focus({ preventScroll: true });
  }, [entry.mode, codeId]);
  const errorId = useId();

  const parsed = parseRoomCode(code);
  const blank = code.trim() === "";
  const invalid = (entry.invalid && blank) || (!blank && !parsed);
  const join = entry.mode === "join";
  const blocked = sala.busy || joining;

  const startFor = (room: string): SalaStart => ({
    room,
    speaks: speak,
    hears: hear,
    callVoice: "auto",
    visibility,
    role: listenOnly ? "listener" : "participant",
  });

  const joinRoom = async (id: string) => {
    if (signedOut) return onSignIn();
    setJoining(true);
    try {
      const venue = await resolveVenue(id).catch(() => null);
      if (venue === "video") onOpenMeeting(id);
      else await sala.enter(startFor(id));
    } finally {
      setJoining(false);
    }
  };
  const joinByCode = () => {
    if (parsed && !blocked) void joinRoom(parsed.room);
  };
  const primary = () => {
    if (signedOut) return onSignIn();
    if (join) return joinByCode();
    if (kind === "meeting") return onCreateMeeting(visibility);
    void sala.create({ ...startFor(""), role: "participant" });
  };

  if (picker) {
    return (
      <div data-sala-entry="picker" className="flex flex-col">
        <LanguageSheet
          backLabel={uiText("meet.title")}
          onBack={() => setPicker(null)}
          title={uiText(picker === "speak" ? "sala.speak" : "sala.hear")}
          value={picker === "speak" ? speak : hear}
          onPick={(c) => {
            if (picker === "speak") setSpeak(c);
            else setHear(c);
            setPicker(null);
          }}
        />
      </div>
    );
  }

  const shown = upcomingShown(upcoming, now);
  const dateFmt = new Intl.DateTimeFormat(currentLocale(), { day: "2-digit", month: "2-digit" });
  const primaryLabel = signedOut ? uiText("sala.signIn") : join ? uiText("meet.join") : uiText("meet.start");
  const primaryDisabled = blocked || (!signedOut && join && !parsed);

  return (
    <div data-sala-entry={entry.mode} className="flex flex-col gap-3 text-white">
      <CardHeader title={uiText("meet.title")} onClose={sala.closeEntry} closeLabel={uiText("sala.cancel")} />

      {shown.length ? (
        <Section title={uiText("meet.upcoming")}>
          <ul className="flex flex-col gap-1">
            {shown.map((m) => {
              const l = upcomingLabel(m, now);
              const soon = l.kind === "now" || l.kind === "soon";
              const label =
                l.kind === "now"
                  ? uiText("meet.now")
                  : l.kind === "soon"
                    ? uiText("meet.inMin", { n: l.minutes })
                    : l.kind === "today"
                      ? uiText("meet.today")
                      : dateFmt.format(new Date(m.startsAt));
              return (
                <li key={m.id} data-upcoming={m.id} className="flex items-center gap-2 text-caption">
                  <span className="w-10 shrink-0 tabular-nums text-white/60">{clockHHMM(m.startsAt)}</span>
                  <span className="min-w-0 flex-1 truncate">{m.title || m.id}</span>
                  <span
                    data-soon={soon ? "" : undefined}
                    className={soon ? "font-semibold text-accent-ink" : "text-white/50"}
                  >
                    {label}
                  </span>
                  {soon ? (
                    <Button
                      size="sm"
                      variant="secondary"
                      disabled={blocked}
                      {...stopBarPointer}
                      onClick={() => (m.venue === "app" ? void joinRoom(m.id) : onOpenMeeting(m.id))}
                    >
                      {uiText("meet.join")}
                    </Button>
                  ) : null}
                </li>
              );
            })}
          </ul>
          <button
            type="button"
            {...stopBarPointer}
            onClick={onAgenda}
            className="inline-flex items-center gap-1 self-start text-caption text-info-ink hover:underline"
          >
            <CalendarDays size={13} aria-hidden />
            {uiText("meet.agenda")}
          </button>
        </Section>
      ) : null}
      {shown.length ? <hr className="border-white/10" /> : null}

      {!join ? (
        <>
          <Section title={uiText("meet.where")}>
            <div role="radiogroup" aria-label={uiText("meet.where")} className="flex flex-col gap-1.5">
              <Choice
                name="sala-kind"
                value="call"
                checked={kind === "call"}
                onChange={() => setKind("call")}
                icon={<Phone size={13} aria-hidden />}
                title={uiText("meet.where.app")}
                hint={uiText("meet.where.app.hint")}
                badge={callOpen ? uiText("meet.where.app.open") : null}
              />
              <Choice
                name="sala-kind"
                value="meeting"
                checked={kind === "meeting"}
                onChange={() => setKind("meeting")}
                icon={<Video size={13} aria-hidden />}
                title={uiText("meet.where.video")}
                hint={uiText("meet.where.video.hint")}
              />
            </div>
          </Section>
          <Section title={uiText("sala.who")}>
            <div role="radiogroup" aria-label={uiText("sala.who")} className="grid grid-cols-2 gap-1.5">
              {(["private", "public"] as const).map((v) => (
                <label
                  key={v}
                  data-visibility={v}
                  {...stopBarPointer}
                  className={`flex cursor-default items-center gap-2 rounded-[10px] border px-2.5 py-1.5 text-caption ${visibility === v ? "border-accent bg-accent-soft/40" : "border-white/10 hover:bg-white/5"}`}
                >
                  <input
                    type="radio"
                    name="sala-who"
                    value={v}
                    checked={visibility === v}
                    onChange={() => setVisibility(v)}
                    className="accent-[var(--accent)]"
                  />
                  {uiText(v === "private" ? "sala.who.private" : "sala.who.public")}
                </label>
              ))}
            </div>
          </Section>
        </>
      ) : null}

      {expanded ? (
        <Section>
          {/* One field a row: side by side, a name with its region ("Portuguese (Brazil)") was cut. */}
          <div className="flex flex-col gap-2">
            {!listenOnly ? (
              <div className="flex flex-col gap-1">
                <span className="text-caption text-white/60">{uiText("sala.speak")}</span>
                <LanguageField quality value={speak} label={uiText("sala.speak")} onOpen={() => setPicker("speak")} />
              </div>
            ) : null}
            <div className="flex flex-col gap-1">
              <span className="text-caption text-white/60">{uiText("sala.hear")}</span>
              <LanguageField value={hear} label={uiText("sala.hear")} onOpen={() => setPicker("hear")} />
            </div>
          </div>
          <label {...stopBarPointer} className="flex cursor-default items-center gap-2 text-caption text-white/80">
            <input
              type="checkbox"
              data-listen-only
              checked={listenOnly}
              onChange={(e) => setListenOnly(e.target.checked)}
              className="accent-[var(--accent)]"
            />
            {uiText("sala.listenOnly")}
          </label>
        </Section>
      ) : null}

      {sala.error ? (
        <p role="alert" data-sala-error className="text-caption text-danger">
          {uiText(entry.mode === "join" ? "start.error.generic" : "sala.error.create")}
        </p>
      ) : null}

      <div className="flex items-center gap-2">
        {!expanded ? (
          <p data-sala-langs className="min-w-0 flex-1 text-caption text-white/70">
            {uiText("meet.langs", { speak: languageName(speak), hear: languageName(hear) })}{" "}
            <button
              type="button"
              {...stopBarPointer}
              onClick={() => setExpanded(true)}
              className="font-semibold text-info-ink hover:underline"
            >
              {uiText("meet.langs.change")}
            </button>
          </p>
        ) : (
          <span className="flex-1" />
        )}
        <Button
          data-sala-primary={signedOut ? "sign-in" : join ? "join" : kind}
          disabled={primaryDisabled}
          loading={sala.busy && !joining}
          {...stopBarPointer}
          onClick={primary}
        >
          {sala.busy && !joining ? uiText("sala.busy") : primaryLabel}
        </Button>
      </div>

      <hr className="border-white/10" />

      <div className="flex flex-col gap-1">
        <label htmlFor={codeId} className="text-caption text-white/60">
          {uiText("meet.code")}
        </label>
        <div className="flex items-center gap-2">
          <TextInput
            id={codeId}
            data-sala-code
            value={code}
            invalid={invalid}
            aria-describedby={invalid ? errorId : undefined}
            placeholder={uiText("sala.code.placeholder")}
            icon={<Link2 />}
            size="sm"
            spellCheck={false}
            autoComplete="off"
            disabled={blocked}
            {...stopBarPointer}
            onChange={(e) => setCode(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                joinByCode();
              }
            }}
          />
          {join ? null : (
            <Button
              data-sala-join
              size="sm"
              variant="secondary"
              disabled={!parsed || blocked}
              loading={joining}
              {...stopBarPointer}
              onClick={joinByCode}
            >
              {uiText("meet.join")}
            </Button>
          )}
        </div>
        {invalid ? (
          <p id={errorId} data-sala-invalid className="text-caption text-danger">
            {uiText("sala.error.invalid_room")}
          </p>
        ) : null}
      </div>

      <p className="flex items-center gap-1.5 text-caption text-white/50">
        <Headphones size={13} aria-hidden />
        {uiText("meet.headphones")}
      </p>
    </div>
  );
}
