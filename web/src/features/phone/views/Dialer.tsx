// The dialer card: the access notices, the step-up code, and the three tabs
// (keypad, contacts, recent calls). It draws the model and calls its members.
import { useEffect, useMemo, useRef, useState, type ClipboardEvent } from "react";
import {
  AlertCircle,
  BadgeCheck,
  Clock,
  Contact,
  Delete,
  Info,
  Lock,
  PauseCircle,
  Phone as PhoneIcon,
  PhoneIncoming,
  PhoneMissed,
  PhoneOutgoing,
  RefreshCw,
  Search,
  Sparkles,
  Hourglass,
  Building2,
} from "lucide-react";
import { languageName, uiText } from "../../../platform/i18n/locale";
import { Button, SegmentedControl, SelectBox, Spinner, TextInput } from "../../../ui/kit";
import { CodeEntry } from "../../account";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { CardHeader } from "../../meetings";
import type { Phone } from "../usePhone";
import type { PhoneTab } from "../model";
import type { PhoneCall, PhoneContact } from "../records";
import {
  callTalkSeconds,
  displayNumber,
  groupRecent,
  isDialable,
  KEYPAD,
  prefixInfo,
  searchContacts,
  type RecentDay,
} from "../rules";
import {
  dayMonth,
  Flag,
  fromLabel,
  hourMinute,
  InitialsCircle,
  issueText,
  LangChip,
  NoticeCard,
  regionName,
} from "./parts";

/** Whether a key press belongs to a field (the page's key handling leaves it alone). */
function inField(e: KeyboardEvent): boolean {
  const t = e.target as HTMLElement | null;
  const tag = t?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || !!t?.isContentEditable;
}

/** Whether a key press reaches the page with no control focused. */
function noControlFocused(e: KeyboardEvent): boolean {
  return e.target === document.body || e.target === document.documentElement || e.target === null;
}

export function callDisabled(p: Phone): boolean {
  return (
    !isDialable(p.number) ||
    p.dialing ||
    p.issue?.kind === "number" ||
    p.fromLine.kind === "rent" ||
    (p.tariff !== null && p.tariff !== "invalid" && !p.tariff.allowed)
  );
}

function dialerMark(p: Phone): string {
  if (p.gate === "verify") return "verify";
  if (p.soon) return "soon";
  if (p.reason === "dial") return p.tab;
  return p.reason;
}

export function DialerCard({ phone, onClose }: { phone: Phone; onClose: () => void }) {
  const p = phone;
  let body;
  if (p.gate === "verify" && p.gateKyc === "in_review") {
    body = (
      <NoticeCard
        icon={<Hourglass size={20} />}
        title={uiText("phone.review.title")}
        detail={uiText("phone.review.detail")}
      />
    );
  } else if (p.gate === "verify") {
    body = (
      <NoticeCard
        tone="warn"
        icon={<BadgeCheck size={20} />}
        title={uiText("phone.verify.title")}
        detail={uiText("phone.verify.detail")}
        action={
          <Button size="sm" onClick={p.openVerify} {...stopBarPointer}>
            {uiText("phone.verify.cta")}
          </Button>
        }
      />
    );
  } else if (p.soon || p.reason === "soon") {
    body = (
      <NoticeCard
        icon={<Sparkles size={20} />}
        title={uiText("phone.soon.title")}
        detail={uiText("phone.soon.detail")}
      />
    );
  } else if (p.reason === "paused") {
    body = (
      <NoticeCard
        tone="warn"
        icon={<PauseCircle size={20} />}
        title={uiText("phone.reason.paused.title")}
        detail={uiText("phone.error.kill_switch")}
      />
    );
  } else if (p.reason === "personal") {
    body = <NoticeCard icon={<Building2 size={20} />} detail={uiText("phone.reason.personal.detail")} />;
  } else if (p.reason === "not_allowed") {
    body = (
      <NoticeCard
        icon={<Lock size={20} />}
        title={uiText("phone.reason.allowed.title")}
        detail={uiText("phone.reason.allowed.detail")}
      />
    );
  } else if (p.stepUp) {
    body = (
      <div data-phone-stepup="" className="flex flex-col gap-3 rounded-md border border-white/15 p-3">
        <p className="text-caption text-white/80">{uiText("phone.stepup")}</p>
        <CodeEntry
          copy={{
            codeLabel: uiText("mfa.code"),
            codeHint: uiText("mfa.hint"),
            codeSubmit: uiText("mfa.submit"),
            codeVerifying: uiText("mfa.verifying"),
          }}
          onVerify={async (code) => {
            const key = await p.confirmStepUp(code);
            return key ? uiText(key) : null;
          }}
        />
        <button
          type="button"
          {...stopBarPointer}
          onClick={p.cancelStepUp}
          className="self-start text-caption font-semibold text-white/70 hover:text-white"
        >
          {uiText("phone.close")}
        </button>
      </div>
    );
  } else {
    body = (
      <>
        <SegmentedControl<PhoneTab>
          grow
          size="sm"
          label={uiText("phone.title")}
          value={p.tab}
          onChange={p.setTab}
          options={[
            { value: "keypad", label: uiText("phone.tab.keypad") },
            { value: "contacts", label: uiText("phone.tab.contacts") },
            { value: "recent", label: uiText("phone.tab.recent") },
          ]}
        />
        {p.tab === "keypad" ? (
          <KeypadTab phone={p} />
        ) : p.tab === "contacts" ? (
          <ContactsTab phone={p} />
        ) : (
          <RecentTab phone={p} />
        )}
      </>
    );
  }
  return (
    <div data-phone-dialer={dialerMark(p)} className="flex flex-col gap-3">
      <CardHeader
        icon={<PhoneIcon size={14} />}
        title={uiText("phone.title")}
        onClose={onClose}
        closeLabel={uiText("phone.close")}
      />
      {body}
    </div>
  );
}

// ---- keypad ------------------------------------------------------------------------------

/** What a typed edit of the number field passes on. */
export function editedNumber(text: string): string {
  const t = text.trim();
  if (t === "" || t.startsWith("+") || t.startsWith("00")) return t;
  if (t === "0") return "+";
  return "+" + t;
}

function KeypadTab({ phone: p }: { phone: Phone }) {
  const disabled = callDisabled(p);
  const live = useRef({ p, disabled });
  live.current = { p, disabled };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (inField(e) || e.ctrlKey || e.altKey || e.metaKey) return;
      const { p: m, disabled: off } = live.current;
      if (/^[0-9*#+]$/.test(e.key)) m.press(e.key);
      else if (e.key === "Backspace") m.backspace();
      else if (e.key === "Enter") {
        // Enter belongs to the control that has the focus (a key, a tab, a card's button): it dials
        // only from the number field (its own handler) or when no control has the focus.
        if (!noControlFocused(e)) return;
        if (!off) void m.dial();
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (p.fromLine.kind === "rent") {
    return (
      <NoticeCard
        icon={<PhoneIcon size={20} />}
        title={uiText("phone.number.title")}
        detail={uiText("phone.number.detail")}
        attrs={{ "data-phone-rent": "" }}
        action={
          <Button size="sm" onClick={p.openRent} {...stopBarPointer}>
            {uiText("phone.from.rent.cta")}
          </Button>
        }
      />
    );
  }
  const country =
    (p.tariff && p.tariff !== "invalid" ? p.tariff.country : null) ?? prefixInfo(p.number)?.country ?? null;
  const issue = p.issue && p.issue.kind !== "soon" ? p.issue : null;
  const who = p.match?.name || (country ? regionName(country) : "");
  const closed = p.tariff !== null && p.tariff !== "invalid" && !p.tariff.allowed;
  return (
    <div className="flex flex-col items-center gap-3">
      <input
        data-phone-number=""
        aria-label={uiText("phone.number")}
        placeholder={uiText("phone.number.placeholder")}
        inputMode="tel"
        autoComplete="off"
        dir="ltr"
        value={p.number ? displayNumber(p.number) : ""}
        onChange={(e) => p.setNumber(editedNumber(e.target.value))}
        onPaste={(e: ClipboardEvent<HTMLInputElement>) => {
          e.preventDefault();
          p.setNumber(e.clipboardData.getData("text"));
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !disabled) void p.dial();
        }}
        {...stopBarPointer}
        className="w-full bg-transparent text-center font-heading text-[26px] font-semibold tracking-wide text-white placeholder:text-[15px] placeholder:font-normal placeholder:text-white/40 focus:outline-none"
      />
      <div
        data-phone-line=""
        className="flex min-h-5 items-center justify-center gap-1.5 text-caption"
        aria-live="polite"
      >
        {issue ? (
          <span
            data-phone-issue={issue.code}
            className={`inline-flex items-center gap-1.5 ${issue.kind === "number" ? "text-warning-ink" : "text-danger"}`}
          >
            <AlertCircle size={13} aria-hidden className="shrink-0" />
            <span>{issueText(issue)}</span>
            {issue.code === "number_required" ? (
              <button
                type="button"
                {...stopBarPointer}
                onClick={p.openRent}
                className="font-semibold text-accent-ink hover:underline"
              >
                {uiText("phone.from.rent.cta")}
              </button>
            ) : null}
          </span>
        ) : who ? (
          <span data-phone-who="" className="inline-flex items-center gap-1.5 text-white/80">
            <Flag country={country} />
            <span>{closed ? uiText("phone.tariff.closed", { who }) : who}</span>
          </span>
        ) : (
          <span className="text-white/50">{uiText("phone.number.hint")}</span>
        )}
      </div>
      {p.langSuggestion && !issue ? (
        <button
          type="button"
          data-phone-lang={p.langPicked ? "picked" : "offered"}
          aria-pressed={p.langPicked}
          {...stopBarPointer}
          onClick={p.toggleLangPick}
          className="text-caption font-semibold text-accent-ink hover:underline"
        >
          {p.langPicked
            ? uiText("phone.lang.chosen", { lang: languageName(p.langSuggestion) })
            : uiText("phone.lang.suggest", { lang: languageName(p.langSuggestion) })}
        </button>
      ) : null}
      <div className="grid grid-cols-3 gap-x-5 gap-y-2" dir="ltr">
        {KEYPAD.map(([key, letters]) => (
          <button
            key={key}
            type="button"
            data-key={key}
            aria-label={letters ? `${key} ${letters}` : key}
            {...stopBarPointer}
            onClick={() => p.press(key)}
            className="inline-flex size-14 flex-col items-center justify-center rounded-full bg-white/10 text-white hover:bg-white/20 active:bg-white/25"
          >
            <span className="text-[22px] leading-none font-medium">{key}</span>
            <span aria-hidden="true" className="mt-0.5 h-2.5 text-[9px] leading-none tracking-widest text-white/55">
              {letters}
            </span>
          </button>
        ))}
      </div>
      <div className="grid w-full grid-cols-3 items-center" dir="ltr">
        <span />
        <span className="flex justify-center">
          <button
            type="button"
            data-phone-call=""
            aria-label={p.match ? uiText("phone.callTo", { name: p.match.name }) : uiText("phone.call")}
            title={p.match ? uiText("phone.callTo", { name: p.match.name }) : uiText("phone.call")}
            disabled={disabled}
            {...stopBarPointer}
            onClick={() => void p.dial()}
            className="inline-flex size-14 items-center justify-center rounded-full bg-accent text-on-accent hover:brightness-110 disabled:opacity-45"
          >
            {p.dialing ? <Spinner className="size-5" /> : <PhoneIcon size={22} />}
          </button>
        </span>
        <span className="flex justify-center">
          {p.number ? (
            <button
              type="button"
              data-phone-delete=""
              aria-label={uiText("phone.delete")}
              title={uiText("phone.delete")}
              {...stopBarPointer}
              onClick={p.backspace}
              className="inline-flex size-10 items-center justify-center rounded-full text-white/70 hover:bg-white/10 hover:text-white"
            >
              <Delete size={18} />
            </button>
          ) : null}
        </span>
      </div>
      {p.fromLine.kind === "one" || p.fromLine.kind === "pick" ? (
        <div data-phone-from="" className="flex items-center gap-2 text-caption text-white/70">
          <PhoneOutgoing size={13} aria-hidden />
          <span>{uiText("phone.from")}</span>
          {p.fromLine.kind === "one" ? (
            <span dir="ltr" className="text-white">
              {fromLabel(p.fromLine.n)}
            </span>
          ) : (
            <SelectBox
              size="sm"
              aria-label={uiText("phone.from")}
              wrapperClassName="w-[210px]"
              value={p.fromId ?? ""}
              onChange={(e) => p.setFromId(e.target.value)}
              {...stopBarPointer}
            >
              {p.fromLine.list.map((n) => (
                <option key={n.id} value={n.id}>
                  {fromLabel(n)}
                </option>
              ))}
            </SelectBox>
          )}
        </div>
      ) : null}
      {issue?.kind === "number" ? (
        <p data-phone-blocked="" className="flex items-center gap-1.5 text-caption text-white/60">
          <Info size={13} aria-hidden className="shrink-0" />
          {uiText("phone.blocked.hint")}
        </p>
      ) : null}
    </div>
  );
}

// ---- contacts ------------------------------------------------------------------------------

function ContactsTab({ phone: p }: { phone: Phone }) {
  const [q, setQ] = useState("");
  const found = useMemo(() => searchContacts(p.contacts, q), [p.contacts, q]);
  const retry = (
    <Button
      size="sm"
      variant="secondary"
      icon={<RefreshCw size={13} />}
      onClick={() => void p.loadContacts()}
      {...stopBarPointer}
    >
      {uiText("phone.retry")}
    </Button>
  );
  if (p.contactsState === "error")
    return (
      <NoticeCard
        tone="err"
        icon={<AlertCircle size={20} />}
        title={uiText("phone.contacts.error.title")}
        detail={uiText("phone.contacts.error.detail")}
        action={retry}
      />
    );
  if (p.contactsState !== "loading" && p.contacts.length === 0)
    return (
      <NoticeCard
        icon={<Contact size={20} />}
        title={uiText("phone.contacts.empty.title")}
        detail={uiText("phone.contacts.empty.detail")}
      />
    );
  return (
    <div className="flex flex-col gap-2">
      <TextInput
        size="sm"
        icon={<Search size={13} />}
        value={q}
        onChange={(e) => setQ(e.target.value)}
        placeholder={uiText("phone.search")}
        aria-label={uiText("phone.search")}
        {...stopBarPointer}
      />
      <div className="max-h-[340px] overflow-y-auto">
        {p.contactsState === "loading" ? (
          <ul aria-busy="true">
            {[0, 1, 2, 3, 4].map((i) => (
              <li key={i} className="flex items-center gap-2 py-1.5">
                <span className="size-8 animate-pulse rounded-full bg-white/10 motion-reduce:animate-none" />
                <span className="flex flex-1 flex-col gap-1">
                  <span
                    className="h-2.5 animate-pulse rounded bg-white/10 motion-reduce:animate-none"
                    style={{ width: `${70 - 6 * i}%` }}
                  />
                  <span className="h-2 w-[45%] animate-pulse rounded bg-white/10 motion-reduce:animate-none" />
                </span>
              </li>
            ))}
          </ul>
        ) : found.length === 0 ? (
          <p className="py-3 text-center text-caption text-white/60">{uiText("phone.contacts.none", { q })}</p>
        ) : (
          <>
            <p className="py-1 text-micro font-semibold uppercase text-white/50">
              {uiText("phone.contacts.all", { n: p.contacts.length })}
            </p>
            <ul>
              {found.map((c) => (
                <ContactRow key={c.id} contact={c} phone={p} />
              ))}
            </ul>
          </>
        )}
      </div>
      <p className="flex items-center gap-1.5 text-micro text-white/50">
        <Contact size={12} aria-hidden />
        {uiText("phone.contacts.footer")}
      </p>
    </div>
  );
}

function ContactRow({ contact: c, phone: p }: { contact: PhoneContact; phone: Phone }) {
  // A contact saved without a name shows its number; one without a number cannot be called,
  // and one with neither says so rather than leave an empty row.
  const number = c.e164 ? displayNumber(c.e164) : c.masked;
  const name = c.name || number || uiText("phone.contact.unnamed");
  const label = uiText("phone.callTo", { name });
  return (
    <li data-contact={c.id} className="flex items-center gap-2 py-1.5">
      <InitialsCircle name={c.name || null} />
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-body font-semibold">{name}</span>
        <span className="truncate text-caption text-white/60">
          {c.company ? `${c.company} · ` : ""}
          {number ? <span dir="ltr">{number}</span> : uiText("phone.contact.noNumber")}
        </span>
      </span>
      <Flag country={prefixInfo(c.e164)?.country} />
      {c.lang ? <LangChip code={c.lang} /> : null}
      <button
        type="button"
        aria-label={label}
        title={label}
        disabled={p.dialing || c.do_not_call || !c.e164}
        {...stopBarPointer}
        onClick={() => void p.dial({ to: c.e164, contact: c })}
        className="inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-accent-soft text-accent-ink hover:brightness-110 disabled:opacity-45"
      >
        <PhoneIcon size={14} />
      </button>
    </li>
  );
}

// ---- recent calls ----------------------------------------------------------------------------

const STATUS_WORD: Record<string, Parameters<typeof uiText>[0]> = {
  busy: "phone.recent.busy",
  rejected: "phone.recent.busy",
  no_answer: "phone.recent.no_answer",
  missed: "phone.recent.missed",
  voicemail: "phone.recent.voicemail",
  failed: "phone.recent.failed",
};

const DAY_KEY: Record<RecentDay, Parameters<typeof uiText>[0]> = {
  today: "phone.recent.today",
  yesterday: "phone.recent.yesterday",
  older: "phone.recent.older",
};

export function isMissed(c: PhoneCall): boolean {
  return c.status === "missed" || (c.direction === "in" && c.status === "no_answer");
}

function RecentTab({ phone: p }: { phone: Phone }) {
  const [filter, setFilter] = useState<"all" | "missed">("all");
  if (p.recentState === "error")
    return (
      <NoticeCard
        tone="err"
        icon={<AlertCircle size={20} />}
        title={uiText("phone.recent.error.title")}
        detail={uiText("phone.contacts.error.detail")}
        action={
          <Button
            size="sm"
            variant="secondary"
            icon={<RefreshCw size={13} />}
            onClick={() => void p.loadRecent()}
            {...stopBarPointer}
          >
            {uiText("phone.retry")}
          </Button>
        }
      />
    );
  if (p.recentState === "loading")
    return (
      <div className="flex justify-center py-6">
        <Spinner className="size-5" />
      </div>
    );
  const calls = filter === "missed" ? p.recent.filter(isMissed) : p.recent;
  const groups = groupRecent(calls, p.now);
  return (
    <div className="flex flex-col gap-2">
      <SegmentedControl<"all" | "missed">
        size="sm"
        label={uiText("phone.tab.recent")}
        value={filter}
        onChange={setFilter}
        options={[
          { value: "all", label: uiText("phone.recent.all") },
          { value: "missed", label: uiText("phone.recent.missedTab") },
        ]}
      />
      {groups.length === 0 ? (
        <NoticeCard
          icon={<Clock size={20} />}
          title={uiText("phone.recent.empty.title")}
          detail={uiText("phone.recent.empty.detail")}
        />
      ) : (
        <>
          <div className="max-h-[340px] overflow-y-auto">
            {groups.map((g, i) => (
              <section key={`${g.day}${i}`}>
                <h3 className="py-1 text-micro font-semibold uppercase text-white/50">{uiText(DAY_KEY[g.day])}</h3>
                <ul>
                  {g.calls.map((c) => (
                    <RecentRow key={c.id} call={c} older={g.day === "older"} phone={p} />
                  ))}
                </ul>
              </section>
            ))}
          </div>
          <p className="flex items-center gap-1.5 text-micro text-white/50">
            <Clock size={12} aria-hidden />
            {uiText("phone.recent.footer")}
          </p>
        </>
      )}
    </div>
  );
}

function RecentRow({ call: c, older, phone: p }: { call: PhoneCall; older: boolean; phone: Phone }) {
  const contact = c.contact_id ? (p.contacts.find((x) => x.id === c.contact_id) ?? null) : null;
  const missed = c.status === "missed";
  const title = contact?.name || displayNumber(c.remote_e164 || c.remote_masked || "");
  const where = contact?.company || (c.remote_country ? regionName(c.remote_country) : "");
  const word = STATUS_WORD[c.status];
  const minutes = Math.max(1, Math.ceil(callTalkSeconds(c, p.now) / 60));
  const Icon = missed ? PhoneMissed : c.direction === "in" ? PhoneIncoming : PhoneOutgoing;
  return (
    <li data-recent={c.id} className="flex items-center gap-2 py-1.5">
      <span
        aria-hidden
        className={`inline-flex size-8 shrink-0 items-center justify-center rounded-full ${missed ? "bg-danger-soft text-danger" : "bg-white/10 text-white/80"}`}
      >
        <Icon size={14} />
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span
          dir={contact ? undefined : "ltr"}
          className={`truncate text-body font-semibold ${missed ? "text-danger" : ""} text-start`}
        >
          {title}
        </span>
        <span className="flex items-center gap-1 truncate text-caption text-white/60">
          {where ? `${where} ·` : ""}
          {word ? (
            <span>{uiText(word)}</span>
          ) : (
            <>
              <Flag country={c.remote_country} size={12} />
              <span>{uiText("phone.recent.min", { n: minutes })}</span>
            </>
          )}
        </span>
      </span>
      <span className="shrink-0 text-caption tabular-nums text-white/60">
        {older ? dayMonth(c.created_at) : hourMinute(c.created_at)}
      </span>
      {c.remote_e164 ? (
        <button
          type="button"
          aria-label={uiText("phone.recent.again")}
          title={uiText("phone.recent.again")}
          disabled={p.dialing}
          {...stopBarPointer}
          onClick={() => void p.dial({ to: c.remote_e164, contact })}
          className="inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-accent-soft text-accent-ink hover:brightness-110 disabled:opacity-45"
        >
          <PhoneIcon size={14} />
        </button>
      ) : null}
    </li>
  );
}
