// The dialer's rules over plain records: numbers (normalising, checking,
// showing), the country prefixes, call statuses and how reports merge, incoming
// offers, durations, the recent list's days, and refusals with their texts.
import type { TextKey } from "../../platform/i18n/texts";
import { OTHER_LANGUAGES } from "../language";
import {
  PhoneApiError,
  type CallOutcome,
  type CallPhase,
  type FromLine,
  type FromNumber,
  type IssueKind,
  type PhoneCall,
  type PhoneContact,
  type PhoneIssue,
  type PhoneOffer,
} from "./records";
import { readCall } from "./parse";

// ---- numbers ---------------------------------------------------------------------

const MAX_DIGITS = 18;

/** Trimmed, "00" read as "+", every other non-digit dropped, at most 18 digits. */
export function normalizeNumber(text: string): string {
  const t = (text ?? "").trim();
  const intl = t.startsWith("+") || t.startsWith("00");
  const rest = t.startsWith("00") ? t.slice(2) : t;
  const digits = rest.replace(/\D/g, "").slice(0, MAX_DIGITS);
  return intl ? "+" + digits : digits;
}

/** "+" and 8 to 15 digits, nothing else. */
export function isDialable(number: string): boolean {
  return /^\+\d{8,15}$/.test(number);
}

/** prefix after "+", country, language, in the order that picks a country's own prefix. */
export const PREFIXES: readonly (readonly [string, string, string])[] = [
  ["1", "US", "en"],
  ["55", "BR", "pt"],
  ["52", "MX", "es"],
  ["44", "GB", "en"],
  ["34", "ES", "es"],
  ["351", "PT", "pt"],
  ["49", "DE", "de"],
  ["33", "FR", "fr"],
  ["39", "IT", "it"],
  ["81", "JP", "ja"],
  ["86", "CN", "zh"],
  ["90", "TR", "tr"],
];

function prefixRow(number: string): (typeof PREFIXES)[number] | null {
  if (!number.startsWith("+")) return null;
  const digits = number.slice(1);
  let best: (typeof PREFIXES)[number] | null = null;
  for (const row of PREFIXES) if (digits.startsWith(row[0]) && (!best || row[0].length > best[0].length)) best = row;
  return best;
}

export function prefixInfo(number: string): { country: string; lang: string } | null {
  const row = prefixRow(number);
  return row ? { country: row[1], lang: row[2] } : null;
}

export function countryPrefix(number: string): string | null {
  const info = prefixInfo(number);
  if (!info) return null;
  const row = PREFIXES.find((r) => r[1] === info.country);
  return row ? "+" + row[0] : null;
}

function groupOther(r: string): string {
  const groups: string[] = [];
  let rest = r;
  if (rest.length > 6) {
    groups.unshift(rest.slice(-4));
    rest = rest.slice(0, -4);
  }
  if (rest.length > 4) {
    groups.unshift(rest.slice(-4));
    groups.unshift(rest.slice(0, -4));
  } else if (rest) groups.unshift(rest);
  return groups.join(" ");
}

function groupBrazil(r: string): string {
  let out = r.slice(0, 2);
  let rest = r.slice(2);
  if (rest) {
    const take = rest.length > 8 ? rest.length - 4 : Math.min(4, rest.length);
    out += " " + rest.slice(0, take);
    rest = rest.slice(take);
    if (rest) out += "-" + rest;
  }
  return out;
}

function groupNanp(r: string): string {
  if (r.length <= 3) return r;
  if (r.length <= 6) return `(${r.slice(0, 3)}) ${r.slice(3)}`;
  return `(${r.slice(0, 3)}) ${r.slice(3, 6)}-${r.slice(6)}`;
}

/** The number grouped the way its country writes it; unknown forms unchanged. */
export function displayNumber(number: string): string {
  const row = prefixRow(number);
  if (!row) return number;
  const prefix = "+" + row[0];
  const r = number.slice(prefix.length);
  if (!r) return prefix;
  const grouped = row[0] === "1" ? groupNanp(r) : row[0] === "55" ? groupBrazil(r) : groupOther(r);
  return `${prefix} ${grouped}`;
}

/** Numbers with the same key share one destination check. */
export function tariffKey(number: string): string {
  const row = prefixRow(number);
  return number.slice(0, row ? row[0].length + 1 + 4 : 7);
}

export function fromLine(list: unknown): FromLine {
  if (!Array.isArray(list)) return { kind: "none" };
  const numbers = list as FromNumber[];
  if (numbers.length === 0) return { kind: "rent" };
  if (numbers.length === 1) return { kind: "one", n: numbers[0]! };
  return { kind: "pick", list: numbers };
}

export function pickFrom(list: readonly FromNumber[] | null | undefined, stored: string | null): string | null {
  if (!list || list.length === 0) return null;
  return (list.find((n) => n.id === stored) ?? list.find((n) => n.selected) ?? list[0]!).id;
}

export function matchContact(contacts: readonly PhoneContact[], number: string): PhoneContact | null {
  if (number.length <= 4) return null;
  return contacts.find((c) => c.e164 === number) ?? null;
}

function fold(s: string): string {
  return s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

export function searchContacts(contacts: readonly PhoneContact[], query: string): PhoneContact[] {
  const q = fold((query ?? "").trim());
  if (!q) return [...contacts];
  const qDigits = q.replace(/\D/g, "");
  return contacts.filter((c) => {
    if (fold(`${c.name ?? ""} ${c.company ?? ""}`).includes(q)) return true;
    return qDigits.length >= 2 && (c.e164 ?? "").replace(/\D/g, "").includes(qDigits);
  });
}

const primary = (code: string) => code.toLowerCase().split("-")[0] ?? "";

export function suggestLanguage(p: { number: string; theirs: string; contactLang?: string | null }): string | null {
  const lang = p.contactLang || prefixInfo(p.number)?.lang || null;
  if (!lang || p.theirs === "auto") return null;
  if (primary(lang) === primary(p.theirs)) return null;
  return lang;
}

// ---- statuses ----------------------------------------------------------------------

const STATUS: Record<string, { phase: CallPhase; rank: number; poll: number | null }> = {
  created: { phase: "calling", rank: 0, poll: 1000 },
  dialing: { phase: "calling", rank: 1, poll: 1000 },
  ringing: { phase: "ringing", rank: 2, poll: 1000 },
  answered: { phase: "talking", rank: 3, poll: 5000 },
  ended: { phase: "ended", rank: 9, poll: null },
};
for (const s of ["failed", "busy", "no_answer", "rejected", "blocked", "missed", "voicemail"])
  STATUS[s] = { phase: "not_completed", rank: 9, poll: null };

const known = (status: string) => Object.prototype.hasOwnProperty.call(STATUS, status);

export const PRE_ANSWER = new Set(["created", "dialing", "ringing"]);

export function statusPhase(status: string): CallPhase {
  return known(status) ? STATUS[status]!.phase : "not_completed";
}

export function statusRank(status: string): number | null {
  return known(status) ? STATUS[status]!.rank : null;
}

export function pollPeriod(status: string): number | null {
  return known(status) ? STATUS[status]!.poll : null;
}

export function callOutcome(status: string): CallOutcome | null {
  switch (status) {
    case "busy":
    case "rejected":
      return "busy";
    case "no_answer":
    case "missed":
      return "no_answer";
    case "voicemail":
      return "voicemail";
    case "failed":
    case "blocked":
      return "failed";
    default:
      return null;
  }
}

/** Whether a phase is the end of a call (ended or not completed). */
export function isOver(phase: CallPhase | null): boolean {
  return phase === "ended" || phase === "not_completed";
}

/** A later report never moves a call back; an unknown status is never replaced nor replaces. */
export function mergeCall(current: PhoneCall | null, incoming: PhoneCall): PhoneCall {
  if (!current || current.id !== incoming.id) return incoming;
  const cur = statusRank(current.status);
  const inc = statusRank(incoming.status);
  if (cur === null || inc === null) return current.status === incoming.status ? incoming : current;
  return inc >= cur ? incoming : current;
}

const ROW_FIELDS = ["remote_lang", "answered_at", "ended_at", "talk_s", "end_reason", "sip_status"] as const;

/** A realtime row laid over the current call; none when it is not for it. */
export function mergeRow(row: Record<string, unknown>, current: PhoneCall | null): PhoneCall | null {
  if (!current || row.id !== current.id || typeof row.status !== "string") return null;
  const next: Record<string, unknown> = { ...current, status: row.status };
  for (const f of ROW_FIELDS) if (f in row) next[f] = row[f];
  return readCall(next);
}

// ---- offers ------------------------------------------------------------------------

const OFFER_GRACE_MS = 1000;

const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** A row of the offers table, or none when one of its four required texts is missing. */
export function parseOffer(row: Record<string, unknown>): PhoneOffer | null {
  for (const k of ["id", "call_id", "status", "expires_at"]) if (typeof row[k] !== "string") return null;
  return {
    id: row.id as string,
    call_id: row.call_id as string,
    status: row.status as string,
    expires_at: row.expires_at as string,
    remote_e164: textOrNull(row.remote_e164),
    remote_name: textOrNull(row.remote_name),
    remote_lang: textOrNull(row.remote_lang),
    number_e164: textOrNull(row.number_e164),
    number_label: textOrNull(row.number_label),
  };
}

export function offerIsLive(offer: PhoneOffer, now: number): boolean {
  return offer.status === "offered" && Date.parse(offer.expires_at) + OFFER_GRACE_MS > now;
}

export function offerToCall(offer: PhoneOffer, now: number = Date.now()): PhoneCall {
  const number = offer.remote_e164 ?? "";
  const lang = offer.remote_lang && offer.remote_lang !== "auto" ? offer.remote_lang : null;
  return {
    id: offer.call_id,
    direction: "in",
    status: "ringing",
    remote_e164: number,
    remote_masked: number,
    remote_country: prefixInfo(number)?.country ?? null,
    remote_kind: null,
    remote_lang: lang,
    seller_lang: null,
    contact_id: null,
    created_at: new Date(now).toISOString(),
    answered_at: null,
    ended_at: null,
    talk_s: null,
    end_reason: null,
    sip_status: null,
  };
}

// ---- durations ---------------------------------------------------------------------

const time = (t: string | null | undefined): number => (t ? Date.parse(t) : NaN);

export function callTalkSeconds(call: PhoneCall, now: number): number {
  const start = time(call.answered_at ?? call.created_at);
  if (!Number.isFinite(start)) return 0;
  const endAt = time(call.ended_at);
  const end = Number.isFinite(endAt) ? endAt : now;
  return Math.max(0, Math.floor((end - start) / 1000));
}

export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(s / 60))}:${pad(s % 60)}`;
}

export function endSummary(call: PhoneCall): { talkS: number } {
  if (typeof call.talk_s === "number") return { talkS: call.talk_s };
  const a = time(call.answered_at);
  const e = time(call.ended_at);
  if (Number.isFinite(a) && Number.isFinite(e)) return { talkS: Math.max(0, Math.round((e - a) / 1000)) };
  return { talkS: 0 };
}

export function minSec(seconds: number): { m: number; s: number } {
  const t = Math.max(0, Math.round(seconds));
  return { m: Math.floor(t / 60), s: t % 60 };
}

export type RecentDay = "today" | "yesterday" | "older";

const DAY_MS = 86_400_000;

export function groupRecent(calls: readonly PhoneCall[], now: number): { day: RecentDay; calls: PhoneCall[] }[] {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const today = midnight.getTime();
  const dayOf = (c: PhoneCall): RecentDay => {
    const t = time(c.created_at);
    return t >= today ? "today" : t >= today - DAY_MS ? "yesterday" : "older";
  };
  const sorted = calls
    .filter((c) => c.status !== "blocked")
    .sort((a, b) => (time(b.created_at) || 0) - (time(a.created_at) || 0));
  const groups: { day: RecentDay; calls: PhoneCall[] }[] = [];
  for (const c of sorted) {
    const day = dayOf(c);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.calls.push(c);
    else groups.push({ day, calls: [c] });
  }
  return groups;
}

// ---- refusals ----------------------------------------------------------------------

const REFUSAL_TEXTS = new Set([
  "phone_unavailable",
  "phone_disabled",
  "kill_switch",
  "invalid_number",
  "emergency_number",
  "kind_blocked",
  "country_not_allowed",
  "route_too_expensive",
  "b2b_only",
  "mobile_blocked",
  "do_not_call",
  "outside_hours",
  "concurrent_call",
  "daily_calls",
  "daily_numbers",
  "platform_spend_cap",
  "starting",
  "no_server",
  "dial_failed",
  "unauthorized",
  "number_required",
  "number_not_found",
  "number_not_active",
  "number_not_member",
]);

const SOON = new Set(["phone_unavailable", "phone_disabled", "kill_switch", "not_configured"]);
const NUMBER = new Set([
  "invalid_number",
  "emergency_number",
  "kind_blocked",
  "country_not_allowed",
  "route_too_expensive",
  "b2b_only",
  "mobile_blocked",
  "do_not_call",
  "outside_hours",
]);

export function refusalKey(code: string): TextKey {
  return (REFUSAL_TEXTS.has(code) ? `phone.error.${code}` : "phone.error.generic") as TextKey;
}

/** Whether a code has a text of its own (else the server's message may say more). */
export function hasRefusalText(code: string): boolean {
  return REFUSAL_TEXTS.has(code);
}

function refusalKind(code: string, status: number): IssueKind {
  if (SOON.has(code) || (status === 503 && code === "phone_unavailable")) return "soon";
  if (NUMBER.has(code)) return "number";
  return "other";
}

export function classifyRefusal(failure: unknown): PhoneIssue {
  if (failure instanceof PhoneApiError) {
    const issue: PhoneIssue = {
      code: failure.code,
      message: failure.message,
      kind: refusalKind(failure.code, failure.status),
    };
    if (failure.retryAfterS !== undefined) issue.retryAfterS = failure.retryAfterS;
    if (failure.etaS !== undefined && failure.etaS > 0) issue.etaS = failure.etaS;
    return issue;
  }
  return { code: "network", message: failure instanceof Error ? failure.message : String(failure), kind: "other" };
}

/** The countries of the prefix table, as flags know them. */
export function flagCountry(code: string | null | undefined): string | null {
  if (!code) return null;
  return PREFIXES.some((r) => r[1] === code.toUpperCase()) ? code.toLowerCase() : null;
}

/** The languages offered for a saved contact, in the order shown: the rooms' sixteen, as the language card offers them. */
export const CONTACT_LANGUAGES = OTHER_LANGUAGES;

export const KEYPAD: readonly (readonly [string, string])[] = [
  ["1", ""],
  ["2", "ABC"],
  ["3", "DEF"],
  ["4", "GHI"],
  ["5", "JKL"],
  ["6", "MNO"],
  ["7", "PQRS"],
  ["8", "TUV"],
  ["9", "WXYZ"],
  ["*", ""],
  ["0", "+"],
  ["#", ""],
];

export const DTMF_KEY = /^[0-9*#]$/;
