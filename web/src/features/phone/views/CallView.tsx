// The live call in the island (its status, who is on the line, the controls
// and the call's captions), the collapsed island's call pill, and the
// touch-tone pad.
import { useEffect, useMemo, useRef, type ReactNode } from "react";
import {
  AlertCircle,
  Grid3x3,
  Mic,
  MicOff,
  Phone as PhoneIcon,
  PhoneIncoming,
  PhoneMissed,
  PhoneOff,
  PhoneOutgoing,
  Volume2,
} from "lucide-react";
import { uiText } from "../../../platform/i18n/locale";
import { Spinner } from "../../../ui/kit";
import { FlagIcon } from "../../../ui/flags";
import {
  CaptionPairList,
  freshCaptions,
  roomFinalPairs,
  roomLiveLine,
  stopBarPointer,
  useCaptionClock,
  type RoomCaptions,
} from "../../captions";
import { CardHeader, StateChip } from "../../meetings";
import type { Phone } from "../usePhone";
import { callOutcome, callTalkSeconds, clockText, displayNumber, KEYPAD, DTMF_KEY } from "../rules";
import { Flag, fromLabel, InitialsCircle, langLabel, regionName } from "./parts";

/** How long after the answer the notice to the other person may still be playing. */
export const NOTICE_MS = 6000;

type ChipTone = "live" | "busy" | "warn" | "danger" | "off";

/** The status chip's tone, icon and label for the call's state. */
function chipOf(p: Phone, notice: boolean): { tone: ChipTone; icon: ReactNode; label: string; level?: number } {
  const call = p.call!;
  const outcome = callOutcome(call.status);
  if (p.ringingIn) return { tone: "busy", icon: <PhoneIncoming size={13} />, label: uiText("phone.in.ringing") };
  if (p.phase === "ringing")
    return { tone: "busy", icon: <PhoneIcon size={13} />, label: uiText("phone.state.ringing") };
  if (p.phase === "talking" && notice)
    return { tone: "live", icon: <Volume2 size={13} />, label: uiText("phone.state.announce") };
  if (p.phase === "talking" && p.muted)
    return { tone: "live", icon: <Level level={0} />, label: uiText("phone.state.muted") };
  if (p.phase === "talking") return { tone: "live", icon: <Level level={0.3} />, label: uiText("phone.state.talking") };
  if (outcome === "failed")
    return { tone: "danger", icon: <AlertCircle size={13} />, label: uiText("phone.state.failed") };
  if (outcome === "busy") return { tone: "warn", icon: <PhoneIcon size={13} />, label: uiText("phone.state.busy") };
  if (outcome === "no_answer")
    return { tone: "warn", icon: <PhoneMissed size={13} />, label: uiText("phone.state.no_answer") };
  if (outcome === "voicemail")
    return { tone: "warn", icon: <PhoneMissed size={13} />, label: uiText("phone.state.voicemail") };
  if (p.phase === "ended" || p.phase === "not_completed")
    return { tone: "off", icon: <PhoneOff size={13} />, label: uiText("phone.state.ended") };
  return {
    tone: "busy",
    icon: <PhoneOutgoing size={13} className="animate-pulse motion-reduce:animate-none" />,
    label: uiText("phone.state.calling"),
  };
}

function Level({ level }: { level: number }) {
  const amp = level > 0.02 ? Math.min(1, level * 2.5) : 0;
  return (
    <span aria-hidden className="inline-flex h-3 items-center gap-[2px]">
      {[0.55, 1, 0.75, 0.45].map((s, i) => (
        <span
          key={i}
          className="w-[2px] rounded-full bg-current"
          style={{ height: `${Math.round(3 + 9 * s * amp)}px` }}
        />
      ))}
    </span>
  );
}

function RoundButton({
  label,
  onClick,
  tone,
  pressed,
  disabled,
  children,
  attrs,
}: {
  label: string;
  onClick: () => void;
  tone?: "danger" | "off" | "active";
  pressed?: boolean;
  disabled?: boolean;
  children: ReactNode;
  attrs?: Record<string, string>;
}) {
  const look =
    tone === "danger"
      ? "bg-danger text-white hover:brightness-110"
      : tone === "off"
        ? "bg-danger-soft text-danger"
        : tone === "active"
          ? "bg-accent-soft text-accent-ink"
          : "bg-white/10 text-white hover:bg-white/20";
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      {...stopBarPointer}
      {...attrs}
      className={`inline-flex size-8 shrink-0 items-center justify-center rounded-full disabled:opacity-45 ${look}`}
    >
      {children}
    </button>
  );
}

function Pill({
  children,
  onClick,
  primary,
  disabled,
  attrs,
}: {
  children: ReactNode;
  onClick: () => void;
  primary?: boolean;
  disabled?: boolean;
  attrs?: Record<string, string>;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      {...stopBarPointer}
      {...attrs}
      className={`inline-flex h-8 shrink-0 items-center gap-1.5 rounded-full px-3 text-caption font-semibold disabled:opacity-45 ${primary ? "bg-accent text-on-accent hover:brightness-110" : "bg-white/10 text-white hover:bg-white/20"}`}
    >
      {children}
    </button>
  );
}

function Chip({ strong, children }: { strong?: boolean; children: ReactNode }) {
  return (
    <span
      className={`inline-flex h-[22px] shrink-0 items-center gap-1 rounded-full border px-2 text-micro ${strong ? "border-white/40 text-white" : "border-white/15 text-white/70"}`}
    >
      {children}
    </span>
  );
}

export interface CallViewProps {
  phone: Phone;
  mine: string;
  captions: RoomCaptions;
  padOpen: boolean;
  onPad: () => void;
  onRetry: () => void;
  onShowNumber: () => void;
  /** Folds the island back to its pill; the grab bar does it. */
  onCollapse?: () => void;
}

export function CallView({
  phone: p,
  mine,
  captions,
  padOpen,
  onPad,
  onRetry,
  onShowNumber,
  onCollapse,
}: CallViewProps) {
  const call = p.call!;
  const remote = call.remote_lang || "auto";
  const talkS = callTalkSeconds(call, p.now);
  const theirsSpoke = captions.finals.some((f) => !f.self);
  const notice = p.phase === "talking" && talkS < NOTICE_MS / 1000 && !theirsSpoke;
  const chip = chipOf(p, notice);
  const outcome = callOutcome(call.status);
  const over = p.phase === "ended" || p.phase === "not_completed";
  const hoverLabel = over
    ? undefined
    : p.phase === "talking"
      ? uiText("phone.hangup")
      : p.ringingIn
        ? uiText("phone.in.decline")
        : uiText("phone.cancel");
  const offer = p.ringingIn ? p.incoming : null;
  const contact = p.callContact;
  const number = call.remote_e164 ? displayNumber(call.remote_e164) : call.remote_masked;

  let who: ReactNode;
  if (offer) {
    const name = offer.remote_name;
    who = (
      <>
        <Chip strong>
          {name ? null : <Flag country={call.remote_country} />}
          <span dir={name ? undefined : "ltr"}>
            {name || (offer.remote_e164 ? displayNumber(offer.remote_e164) : uiText("phone.in.hidden"))}
          </span>
        </Chip>
        {name && offer.remote_e164 ? (
          <Chip>
            <span dir="ltr">{displayNumber(offer.remote_e164)}</span>
          </Chip>
        ) : null}
        {offer.number_e164 || offer.number_label ? (
          <Chip>{uiText("phone.in.to", { label: offer.number_label || displayNumber(offer.number_e164 ?? "") })}</Chip>
        ) : null}
      </>
    );
  } else {
    who = (
      <>
        <Chip strong>
          {contact ? null : <Flag country={call.remote_country} />}
          <span dir={contact ? undefined : "ltr"}>
            {contact ? [contact.name, contact.company].filter(Boolean).join(" · ") : number}
          </span>
        </Chip>
        {contact ? (
          <Chip>
            <span dir="ltr">{number}</span>
          </Chip>
        ) : call.remote_country ? (
          <Chip>{regionName(call.remote_country)}</Chip>
        ) : null}
      </>
    );
  }
  const detail = notice
    ? uiText("phone.announce.detail", { lang: langLabel(remote) })
    : outcome
      ? uiText(`phone.detail.${outcome}`)
      : "";

  return (
    <div data-phone-call={p.phase ?? ""} data-phone-status={call.status} className="flex w-full flex-col gap-2">
      {onCollapse ? (
        <button
          type="button"
          aria-label={uiText("phone.collapse")}
          title={uiText("phone.collapse")}
          data-phone-collapse=""
          {...stopBarPointer}
          onClick={onCollapse}
          className="mx-auto flex h-3 w-10 items-center justify-center rounded-full hover:bg-white/10"
        >
          <span aria-hidden className="h-1 w-8 rounded-full bg-white/20" />
        </button>
      ) : (
        <span aria-hidden className="mx-auto h-1 w-8 rounded-full bg-white/20" />
      )}
      <div className="flex items-center gap-2">
        <InitialsCircle name={contact?.name ?? offer?.remote_name ?? null} size={28} pulse={p.phase === "ringing"} />
        <StateChip
          tone={chip.tone}
          icon={chip.icon}
          label={chip.label}
          timer={p.phase === "talking" ? clockText(talkS) : null}
          hoverIcon={over ? undefined : <PhoneOff size={13} />}
          hoverLabel={hoverLabel}
          onClick={over ? undefined : () => void p.hangup()}
        />
        {p.phase === "ringing" || p.phase === "talking" ? (
          <span
            data-phone-langs=""
            title={`${langLabel(mine)} ⇄ ${langLabel(remote)}`}
            className="inline-flex h-6 shrink-0 items-center gap-1 rounded-full bg-white/10 px-2 text-micro font-semibold uppercase"
          >
            <FlagIcon lang={mine} size={12} />
            <span>{mine.split("-")[0]}</span>
            <span aria-hidden>⇄</span>
            <FlagIcon lang={remote} size={12} />
            <span>{remote === "auto" ? "auto" : remote.split("-")[0]}</span>
          </span>
        ) : null}
        <span className="flex-1" />
        {offer ? (
          <>
            <RoundButton
              label={uiText("phone.in.decline")}
              tone="danger"
              onClick={() => void p.decline()}
              attrs={{ "data-phone-decline": "" }}
            >
              <PhoneOff size={15} />
            </RoundButton>
            <Pill primary disabled={p.answering} onClick={() => void p.answer()} attrs={{ "data-phone-answer": "" }}>
              {p.answering ? <Spinner className="size-3.5" /> : <PhoneIcon size={14} />}
              {uiText("phone.in.answer")}
            </Pill>
          </>
        ) : outcome || p.phase === "ended" ? (
          <>
            <Pill onClick={p.dismiss} attrs={{ "data-phone-done": "" }}>
              {uiText("phone.end.done")}
            </Pill>
            {outcome === "failed" ? (
              <Pill primary onClick={onShowNumber}>
                {uiText("phone.showNumber")}
              </Pill>
            ) : (
              <Pill primary onClick={onRetry} attrs={{ "data-phone-retry": "" }}>
                {uiText("phone.retry")}
              </Pill>
            )}
          </>
        ) : (
          <>
            {p.phase === "talking" ? (
              <>
                <RoundButton
                  label={p.muted ? uiText("phone.unmute") : uiText("phone.mute")}
                  tone={p.muted ? "off" : undefined}
                  pressed={p.muted}
                  onClick={p.toggleMute}
                  attrs={{ "data-phone-mute": "" }}
                >
                  {p.muted ? <MicOff size={15} /> : <Mic size={15} />}
                </RoundButton>
                {p.rec.available ? (
                  <RoundButton
                    label={p.rec.on ? uiText("phone.rec.stop") : uiText("phone.rec.start")}
                    tone={p.rec.on ? "off" : undefined}
                    disabled={p.rec.busy}
                    onClick={() => void p.toggleRec()}
                    attrs={{ "data-phone-rec": p.rec.on ? "on" : "off" }}
                  >
                    {p.rec.busy ? (
                      <Spinner className="size-3.5" />
                    ) : (
                      <span
                        aria-hidden
                        className={`size-3 rounded-full border-2 border-current ${p.rec.on ? "bg-current" : ""}`}
                      />
                    )}
                  </RoundButton>
                ) : null}
                <RoundButton
                  label={uiText("phone.keypad")}
                  tone={padOpen ? "active" : undefined}
                  pressed={padOpen}
                  onClick={onPad}
                  attrs={{ "data-phone-pad": "" }}
                >
                  <Grid3x3 size={15} />
                </RoundButton>
                <span aria-hidden className="mx-0.5 h-4 w-px shrink-0 bg-white/15" />
              </>
            ) : null}
            <RoundButton
              label={p.phase === "talking" ? uiText("phone.hangup") : uiText("phone.cancel")}
              tone="danger"
              onClick={() => void p.hangup()}
              attrs={{ "data-phone-hangup": "" }}
            >
              <PhoneOff size={15} />
            </RoundButton>
          </>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-1.5">
        {who}
        {detail ? <span className="text-caption text-white/60">{detail}</span> : null}
      </div>
      {p.callFrom && !outcome && p.phase !== "ended" ? (
        <div className="flex items-center gap-1.5 rounded-md bg-white/5 px-2 py-1 text-caption text-white/70">
          <PhoneOutgoing size={12} aria-hidden />
          {uiText("phone.callFrom", { number: fromLabel(p.callFrom) })}
        </div>
      ) : null}
      {p.phase === "talking" && (p.rec.issue || p.rec.on) ? (
        <p data-phone-rec-line="" className={`text-caption ${p.rec.issue ? "text-danger" : "text-white/70"}`}>
          {p.rec.issue ? uiText("phone.rec.failed") : uiText("phone.rec.hint")}
        </p>
      ) : null}
      {p.phase === "talking" && notice ? (
        <>
          <span aria-hidden className="h-px w-full bg-white/10" />
          <p className="text-caption text-white/70">{uiText("phone.announce.hint")}</p>
        </>
      ) : p.phase === "talking" ? (
        <CallCaptions captions={captions} remote={call.remote_lang} />
      ) : null}
    </div>
  );
}

function CallCaptions({ captions, remote }: { captions: RoomCaptions; remote: string | null }) {
  const lang = remote || "";
  const history = useMemo(
    () =>
      roomFinalPairs(captions, lang).map((pair) => (pair.srcLang ? pair : { ...pair, srcLang: pair.self ? "" : lang })),
    [captions, lang],
  );
  const now = useCaptionClock(history);
  const pairs = freshCaptions(history, now);
  const base = roomLiveLine(captions, true);
  const live = base ? { ...base, srcLang: base.srcLang || lang, closing: false } : null;
  if (!pairs.length && !live) return <p className="py-1 text-caption text-white/50">{uiText("phone.caption.empty")}</p>;
  return (
    <div data-phone-captions="" aria-label={uiText("phone.captions")}>
      <CaptionPairList pairs={pairs} live={live} now={now} prev={1} size="island" />
    </div>
  );
}

/** The collapsed island's call: a dot, the time or "Ringing…", who, and the muted and recording marks. */
export function CallPill({ phone: p }: { phone: Phone }) {
  const call = p.call!;
  const talking = p.phase === "talking";
  const first = p.callContact?.name.split(" ")[0];
  return (
    <span data-phone-pill={p.phase ?? ""} className="inline-flex min-w-0 items-center gap-1.5 text-caption">
      <span
        aria-hidden
        className={`size-1.5 shrink-0 rounded-full ${talking ? "bg-accent" : "animate-pulse bg-info motion-reduce:animate-none"}`}
      />
      <span className="tabular-nums">
        {talking ? clockText(callTalkSeconds(call, p.now)) : uiText("phone.pill.ringing")}
      </span>
      <span dir={first ? undefined : "ltr"} className="max-w-[120px] truncate">
        {first || displayNumber(call.remote_e164 || call.remote_masked)}
      </span>
      {talking && p.muted ? <MicOff size={12} aria-label={uiText("phone.state.muted")} /> : null}
      {talking && p.rec.on ? (
        <span role="img" aria-label={uiText("phone.rec.stop")} className="size-2 rounded-full bg-danger" />
      ) : null}
    </span>
  );
}

/** The touch-tone pad: keys go to the call as they are, untranslated. */
export function DtmfPad({ phone: p, onClose }: { phone: Phone; onClose: () => void }) {
  const dtmf = useRef(p.dtmf);
  dtmf.current = p.dtmf;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const tag = (e.target as HTMLElement | null)?.tagName;
      if (tag === "INPUT" || tag === "TEXTAREA") return;
      if (!DTMF_KEY.test(e.key)) return;
      e.preventDefault();
      dtmf.current(e.key);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div data-phone-dtmf="" className="flex flex-col gap-3">
      <CardHeader
        icon={<Grid3x3 size={14} />}
        title={uiText("phone.keypad")}
        closeLabel={uiText("phone.close")}
        onClose={onClose}
        action={
          <span data-phone-digits="" dir="ltr" className="font-mono text-caption tracking-[0.2em] text-white/80">
            {p.sentDigits}
          </span>
        }
      />
      <div className="grid grid-cols-3 justify-items-center gap-2" dir="ltr">
        {KEYPAD.map(([key]) => (
          <button
            key={key}
            type="button"
            data-dtmf={key}
            aria-label={key}
            {...stopBarPointer}
            onClick={() => p.dtmf(key)}
            className="inline-flex size-12 items-center justify-center rounded-full bg-white/10 text-[20px] text-white hover:bg-white/20"
          >
            {key}
          </button>
        ))}
      </div>
      <p className="text-caption text-white/60">{uiText("phone.dtmf.hint")}</p>
    </div>
  );
}
