// The telephone service's answers checked before the dialer keeps them: a
// record that lacks what identifies it is dropped, and a field of the wrong
// type reads as its empty value, so one bad row never breaks a list or a view.
import type { FromNumber, PhoneAccess, PhoneCall, PhoneContact } from "./records";

type Row = Record<string, unknown>;

const isRow = (v: unknown): v is Row => !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const numOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const id = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

/** A call record; none without an id and a status. */
export function readCall(v: unknown): PhoneCall | null {
  if (!isRow(v)) return null;
  const callId = id(v.id);
  if (!callId || typeof v.status !== "string") return null;
  return {
    id: callId,
    direction: text(v.direction),
    status: v.status,
    remote_e164: text(v.remote_e164),
    remote_masked: text(v.remote_masked),
    remote_country: textOrNull(v.remote_country),
    remote_kind: textOrNull(v.remote_kind),
    remote_lang: textOrNull(v.remote_lang),
    seller_lang: textOrNull(v.seller_lang),
    contact_id: textOrNull(v.contact_id),
    created_at: textOrNull(v.created_at),
    answered_at: textOrNull(v.answered_at),
    ended_at: textOrNull(v.ended_at),
    talk_s: numOrNull(v.talk_s),
    end_reason: textOrNull(v.end_reason),
    sip_status: numOrNull(v.sip_status),
  };
}

/** A contact; none without an id. A missing name or number reads as empty (the views show what there is). */
export function readContact(v: unknown): PhoneContact | null {
  if (!isRow(v)) return null;
  const contactId = id(v.id);
  if (!contactId) return null;
  return {
    id: contactId,
    name: text(v.name).trim(),
    company: textOrNull(v.company),
    e164: text(v.e164),
    masked: text(v.masked),
    lang: textOrNull(v.lang),
    voice_pref: textOrNull(v.voice_pref),
    do_not_call: v.do_not_call === true,
    shared: v.shared === true,
    mine: v.mine === true,
    last_called_at: textOrNull(v.last_called_at),
  };
}

function readFromNumber(v: unknown): FromNumber | null {
  if (!isRow(v)) return null;
  const numberId = id(v.id);
  if (!numberId || !id(v.e164)) return null;
  return {
    id: numberId,
    e164: v.e164 as string,
    label: textOrNull(v.label) || null,
    shared: v.shared === true,
    selected: v.selected === true,
  };
}

/** The access answer; none when it does not say how the dialer stands (`ui`). */
export function readAccess(v: unknown): PhoneAccess | null {
  if (!isRow(v) || typeof v.ui !== "string") return null;
  return {
    ui: v.ui,
    allowed: v.allowed === true,
    code: textOrNull(v.code),
    message: textOrNull(v.message),
    kyc: textOrNull(v.kyc),
    verify_url: textOrNull(v.verify_url),
    team_view: v.team_view === true,
    service_ok: typeof v.service_ok === "boolean" ? v.service_ok : null,
    service_code: textOrNull(v.service_code),
    ...(Array.isArray(v.from_numbers) ? { from_numbers: listOf(v.from_numbers, readFromNumber) } : {}),
  };
}

/** The records of a list that read well. */
export function listOf<T>(v: unknown, read: (x: unknown) => T | null): T[] {
  return Array.isArray(v) ? v.map(read).filter((x): x is T => x !== null) : [];
}
