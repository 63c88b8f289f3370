// The running room in the bar: the card with its status chip, people, heard
// language, invitation, call-voice context, agent view, the wait for the host
// and the room's captions; the people list, the small pill of the compact bar
// and the agent-view control. Names and captions are text, never markup.
import { useMemo, useState, type ReactNode } from "react";
import { ChevronDown, Ear, Link2, LogOut, Users } from "lucide-react";
import { languageName, uiText } from "../../../platform/i18n/locale";
import { FlagIcon } from "../../../ui/flags";
import { Button } from "../../../ui/kit";
import {
  CaptionHistory,
  freshCaptions,
  roomFinalPairs,
  roomLiveLine,
  stopBarPointer,
  useCaptionClock,
} from "../../captions";
import { LanguageList } from "../../language";
import { languageBadge } from "../rules/meetings";
import { formatClock, initials, type Participant } from "../rules/rooms";
import type { SalaModel, SalaSnapshot } from "../sala/salaModel";
import { useSecondClock } from "../../../ui/secondClock";
import { WAITING_LONG_MS } from "../sala/salaModel";
import { AgentStatusDot, AgentViewControl, type AgentView } from "./AgentView";
import { CardDivider, CardIconButton, ChipSpinner, OutlineChip, PersonChip, StateChip, Wave } from "./parts";

/** The room's picture with its actions, as the card reads it. */
export type SalaView = SalaSnapshot &
  Pick<SalaModel, "setHears" | "leave" | "admit" | "deny" | "setInviteOpen" | "confirmSwitch" | "cancelSwitch">;

export function salaView(model: SalaModel, snap: SalaSnapshot): SalaView {
  return {
    ...snap,
    setHears: model.setHears,
    leave: model.leave,
    admit: model.admit,
    deny: model.deny,
    setInviteOpen: model.setInviteOpen,
    confirmSwitch: model.confirmSwitch,
    cancelSwitch: model.cancelSwitch,
  };
}

// The first time each room showed while not waiting: the card's timer counts
// from there for the life of the page.
const roomStarts = new Map<string, number>();

/** m:ss as two-digit minutes, h:mm:ss from one hour. */
export function formatRoomTimer(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = String(Math.floor((total % 3600) / 60)).padStart(2, "0");
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${m}:${s}` : `${m}:${s}`;
}

const firstWord = (name: string) => name.trim().split(/\s+/)[0] ?? "";

/** The user first, then those speaking, otherwise in roster order. */
export function sortPeople(people: readonly Participant[], meId: string): Participant[] {
  const rank = (p: Participant) => (p.id === meId ? 0 : p.speaking ? 1 : 2);
  return people
    .map((p, i) => ({ p, i }))
    .sort((a, b) => rank(a.p) - rank(b.p) || a.i - b.i)
    .map((x) => x.p);
}

function voiceLabel(p: Participant): string | null {
  if (!p.voice || p.agent) return null;
  return uiText(`sala.voice.${p.voice.state}` as Parameters<typeof uiText>[0]);
}

/** The tooltip of a person: name, (you), · host, · spoken →, heard, · voice. */
export function personTitle(p: Participant, meId: string): string {
  let t = p.name;
  if (p.id === meId) t += ` (${uiText("sala.you")})`;
  if (p.owner) t += ` · ${uiText("sala.host")}`;
  t += p.speaks ? ` · ${languageName(p.speaks)} → ` : " · ";
  t += p.hears ? languageName(p.hears) : "";
  const v = voiceLabel(p);
  if (v) t += ` · ${v}`;
  return t;
}

function PeopleChips({
  people,
  meId,
  onToggle,
  open,
}: {
  people: Participant[];
  meId: string;
  onToggle: () => void;
  open: boolean;
}) {
  const many = people.length > 3;
  const shown = many ? people.slice(0, 2) : people;
  const rest = many ? people.slice(2) : [];
  return (
    <button
      type="button"
      data-people-toggle={people.length}
      aria-label={uiText("sala.people.toggle")}
      aria-expanded={open}
      title={uiText("sala.people.toggle")}
      onClick={onToggle}
      {...stopBarPointer}
      className="inline-flex min-w-0 items-center gap-1 rounded-full hover:bg-white/5"
    >
      {shown.map((p) => (
        <span key={p.id} title={personTitle(p, meId)} className="inline-flex">
          <PersonChip
            name={p.name}
            shown={p.id === meId ? uiText("sala.you") : firstWord(p.name)}
            speaking={p.speaking}
            icon={p.role === "listener" ? <Ear size={11} aria-hidden /> : null}
          />
        </span>
      ))}
      {rest.length ? (
        <span
          data-people-more={rest.length}
          title={rest.map((p) => p.name).join(", ")}
          className="inline-flex h-6 items-center rounded-full bg-white/10 px-2 text-caption"
        >
          +{rest.length}
        </span>
      ) : null}
    </button>
  );
}

export function VoiceBadge({ p, self }: { p: Participant; self: boolean }) {
  if (!p.voice || p.agent) return null;
  const state = p.voice.state;
  const tipKey = state === "preparing" && !self ? "sala.voice.preparing.tip.other" : `sala.voice.${state}.tip`;
  const tone =
    state === "ready"
      ? "bg-accent-soft text-accent-ink"
      : state === "generic"
        ? "bg-white/10 text-white/70"
        : "bg-info-soft text-info-ink";
  const pulse = state === "cloning" || state === "preparing";
  const fill = p.voice.needS > 0 ? Math.min(1, Math.max(0, p.voice.progressS / p.voice.needS)) : 0;
  return (
    <span
      data-voice-badge={state}
      title={uiText(tipKey as Parameters<typeof uiText>[0])}
      className={`inline-flex h-5 shrink-0 items-center gap-1 rounded-full px-1.5 text-micro font-semibold ${tone}`}
    >
      {pulse ? <span aria-hidden className="size-1.5 animate-pulse rounded-full bg-current" /> : null}
      {uiText(`sala.voice.${state}` as Parameters<typeof uiText>[0])}
      {state === "capturing" ? (
        <span aria-hidden className="h-1 w-6 overflow-hidden rounded-full bg-white/15">
          <span className="block h-full bg-current" style={{ width: `${Math.round(fill * 100)}%` }} />
        </span>
      ) : null}
    </span>
  );
}

export function SalaPeople({ people, meId }: { people: readonly Participant[]; meId: string }) {
  return (
    <section data-sala-people className="flex flex-col gap-1">
      <h3 className="text-micro font-semibold uppercase tracking-wide text-white/50">{uiText("sala.people.title")}</h3>
      <ul className="flex flex-col">
        {people.map((p) => {
          const me = p.id === meId;
          const lang = p.role === "listener" || !p.speaks || p.speaks === "auto" ? p.hears : p.speaks;
          const role = me
            ? uiText("sala.you")
            : p.agent
              ? uiText("sala.person.agent")
              : p.role === "listener"
                ? uiText("sala.person.listener")
                : p.owner
                  ? uiText("sala.host")
                  : p.id.startsWith("g_")
                    ? uiText("sala.person.guest")
                    : uiText("sala.person.account");
          return (
            <li
              key={p.id}
              data-person={p.id}
              data-speaking={p.speaking ? "" : undefined}
              className={`flex h-10 items-center gap-2 rounded-[10px] px-1.5 ${p.speaking ? "shadow-[inset_0_0_0_1.5px_var(--accent)]" : ""}`}
            >
              <span
                aria-hidden
                className="inline-flex size-[26px] shrink-0 items-center justify-center rounded-full text-micro font-semibold"
                style={{ background: me ? "linear-gradient(135deg, #6b4f3a, #2e2320)" : "rgb(255 255 255 / 0.15)" }}
              >
                {initials(p.name)}
              </span>
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="truncate text-body">{p.name}</span>
                <span className="truncate text-micro text-white/55">
                  {lang ? `${languageName(lang)} · ${role}` : role}
                </span>
              </span>
              {p.role === "listener" ? (
                <Ear size={13} aria-label={uiText("sala.person.listener")} className="text-white/60" />
              ) : null}
              <VoiceBadge p={p} self={me} />
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function WaitingCard({ sala, now }: { sala: SalaView; now: number }) {
  const since = sala.waitingSince ?? now;
  const [dismissed, setDismissed] = useState<number | null>(null);
  const waited = now - since;
  const long = waited >= WAITING_LONG_MS && dismissed !== since;
  const st = sala.state;
  return (
    <div data-sala-waiting className="flex flex-col gap-1.5 rounded-[12px] bg-white/5 p-3 text-caption">
      <p className="flex items-center gap-2 text-body font-semibold">
        <ChipSpinner />
        {uiText("sala.waiting.title")}
      </p>
      <p className="text-white/70">
        {uiText("sala.waiting.detail", {
          speak: languageName(st?.speaks || "auto"),
          hear: languageName(st?.hears || ""),
        })}
      </p>
      <p data-waiting-since className="tabular-nums text-white/50">
        {uiText("sala.waiting.since", { t: formatClock(waited) })}
      </p>
      {long ? (
        <div data-waiting-long className="flex items-center gap-2">
          <span className="min-w-0 flex-1">{uiText("sala.waiting.long")}</span>
          <Button size="sm" variant="secondary" {...stopBarPointer} onClick={() => setDismissed(since)}>
            {uiText("sala.waiting.keep")}
          </Button>
        </div>
      ) : null}
      <div className="flex justify-end">
        <Button size="sm" variant="ghost" data-sala-cancel {...stopBarPointer} onClick={() => void sala.leave()}>
          {uiText("sala.cancel")}
        </Button>
      </div>
    </div>
  );
}

function RoomCaptions({ sala }: { sala: SalaView }) {
  const history = useMemo(() => roomFinalPairs(sala.captions, ""), [sala.captions]);
  const now = useCaptionClock(history);
  const pairs = freshCaptions(history, now);
  const liveBase = roomLiveLine(sala.captions, false);
  const live = liveBase ? { ...liveBase, closing: false } : null;
  if (!pairs.length && !live) {
    return <p className="py-2 text-caption text-white/50">{uiText("sala.caption.empty")}</p>;
  }
  return (
    <div data-sala-captions>
      <CaptionHistory history={history} pairs={pairs} live={live} now={now} prev={2} size="island" />
    </div>
  );
}

export interface SalaCardProps {
  sala: SalaView;
  onCopyInvite(): void;
  actions?: ReactNode;
  lead?: ReactNode;
  /** The language the user's voice is translated into, for the context chip. */
  target?: string | null;
  onTarget?(): void;
  onDuckOff?(): void;
  onAgentView?(enabled: boolean, everyS: number): void;
}

export function SalaCard({
  sala,
  onCopyInvite,
  actions,
  lead,
  target,
  onTarget,
  onDuckOff,
  onAgentView,
}: SalaCardProps) {
  const [panel, setPanel] = useState<"people" | "hears" | null>(null);
  const st = sala.state;
  const room = st?.room ?? "";
  const waiting = sala.waitingSince !== null;
  const reconnecting = sala.conn === "reconnecting";
  const now = useSecondClock(!!st);
  if (room && !waiting && !roomStarts.has(room)) roomStarts.set(room, now);
  const meId = st?.participantId ?? "";
  const people = sortPeople(sala.roster.participants, meId);
  const anyoneSpeaking = sala.roster.participants.some((p) => p.speaking);
  const agent = (st?.agentView ?? null) as AgentView | null;
  const agentOn = !!agent?.enabled;
  const hears = st?.hears ?? "";

  const tip = [
    `${uiText("sala.status")} · ${room}`,
    ...(sala.voiceOriginal ? [uiText("meet.voice.original")] : []),
  ].join("\n");
  const chip = reconnecting ? (
    <StateChip
      tone="warn"
      icon={<ChipSpinner />}
      label={uiText("sala.reconnecting")}
      title={tip}
      hoverIcon={<LogOut size={12} aria-hidden />}
      hoverLabel={uiText("sala.leave")}
      onClick={() => void sala.leave()}
    />
  ) : waiting ? (
    <StateChip
      tone="busy"
      icon={<ChipSpinner />}
      label={uiText("sala.status")}
      title={tip}
      hoverIcon={<LogOut size={12} aria-hidden />}
      hoverLabel={uiText("sala.leave")}
      onClick={() => void sala.leave()}
    />
  ) : (
    <StateChip
      tone="live"
      icon={<Wave level={anyoneSpeaking ? 0.3 : 0} />}
      label={uiText("sala.status")}
      timer={formatRoomTimer(now - (roomStarts.get(room) ?? now))}
      title={tip}
      hoverIcon={<LogOut size={12} aria-hidden />}
      hoverLabel={uiText("sala.leave")}
      onClick={() => void sala.leave()}
    />
  );

  const context = !waiting && ((sala.voiceForOthers && target) || st?.callDucked === true);
  return (
    <div
      data-sala-card={waiting ? "waiting" : "in"}
      data-room={room}
      className="flex w-[624px] flex-col gap-2.5 px-[18px] pb-3 pt-1.5 text-white"
    >
      <div aria-hidden className="mx-auto h-1 w-9 rounded-full bg-white/20" />
      <div className="flex h-8 items-center gap-1.5">
        {lead}
        {chip}
        {!waiting ? (
          <>
            <PeopleChips
              people={people}
              meId={meId}
              open={panel === "people"}
              onToggle={() => setPanel(panel === "people" ? null : "people")}
            />
            {sala.roster.listeners > 0 ? (
              <OutlineChip
                title={uiText("sala.listeners", { n: sala.roster.listeners })}
                attrs={{ "data-room-listeners": String(sala.roster.listeners) }}
              >
                <Users size={11} aria-hidden />
                {uiText("bar.listeners", { n: sala.roster.listeners })}
              </OutlineChip>
            ) : null}
          </>
        ) : null}
        <span className="flex-1" />
        {!waiting ? (
          <>
            <button
              type="button"
              data-hears-button={hears}
              aria-label={`${uiText("sala.hear")}: ${languageName(hears)}`}
              title={uiText("sala.hear")}
              aria-expanded={panel === "hears"}
              onClick={() => setPanel(panel === "hears" ? null : "hears")}
              {...stopBarPointer}
              className="inline-flex h-7 shrink-0 items-center gap-1 rounded-full px-2 text-caption font-semibold hover:bg-white/10"
            >
              {hears && hears !== "auto" ? <FlagIcon lang={hears} size={14} /> : null}
              {hears ? languageBadge(hears) : ""}
              <ChevronDown size={12} aria-hidden />
            </button>
            <CardIconButton
              label={`${uiText("meet.invite.title")} · ${room}`}
              onClick={onCopyInvite}
              attrs={{ "data-invite-button": "" }}
            >
              <Link2 size={14} aria-hidden />
            </CardIconButton>
            {actions ? <CardDivider /> : null}
            {actions}
          </>
        ) : null}
      </div>

      {context ? (
        <div data-sala-context className="flex flex-wrap items-center gap-1.5">
          {sala.voiceForOthers && target ? (
            <OutlineChip strong onClick={onTarget} attrs={{ "data-voice-others": target }}>
              {uiText("meet.voice.others")}
              <FlagIcon lang={target} size={12} />
              {languageBadge(target)}
            </OutlineChip>
          ) : null}
          {st?.callDucked ? (
            <OutlineChip title={uiText("meet.duck.off")} onClick={onDuckOff} attrs={{ "data-call-ducked": "" }}>
              {uiText("meet.duck")}
            </OutlineChip>
          ) : null}
        </div>
      ) : null}

      {!waiting && onAgentView && agent && (st?.agentSees === true || agentOn) ? (
        <AgentViewControl view={agent} onSet={onAgentView} />
      ) : null}

      {waiting ? (
        <WaitingCard sala={sala} now={now} />
      ) : panel === "hears" ? (
        <section className="flex flex-col gap-1">
          <h3 className="text-micro font-semibold uppercase tracking-wide text-white/50">{uiText("sala.hear")}</h3>
          <LanguageList
            value={hears}
            label={uiText("sala.hear")}
            onPick={(c) => {
              setPanel(null);
              sala.setHears(c);
            }}
          />
        </section>
      ) : panel === "people" ? (
        <SalaPeople people={people} meId={meId} />
      ) : (
        <RoomCaptions sala={sala} />
      )}
      {!waiting && agentOn && onAgentView && agent ? (
        <div className="flex justify-end">
          <AgentStatusDot view={agent} onOff={() => onAgentView(false, agent.everyS || 20)} />
        </div>
      ) : null}
    </div>
  );
}

/** The compact bar's room pill: the first speaker's name, else the number of people. */
export function SalaPill({ sala }: { sala: SalaSnapshot }) {
  const speaker = sala.roster.participants.find((p) => p.speaking);
  return (
    <span data-sala-pill className="inline-flex min-w-0 items-center gap-1.5 text-caption">
      <span className="font-semibold uppercase tracking-wide">{uiText("sala.status")}</span>
      <span className="max-w-[90px] truncate text-white/70">
        {speaker ? firstWord(speaker.name) : String(sala.roster.participants.length)}
      </span>
    </span>
  );
}
