// What the dialer exchanges with the web application's telephone service and
// its realtime tables. Keys stay the service's snake_case JSON keys.

export interface FromNumber {
  id: string;
  e164: string;
  label: string | null;
  /** A number of the service that the company shares. */
  shared: boolean;
  /** The account's default. */
  selected: boolean;
}

export interface PhoneAccess {
  ui: string;
  allowed: boolean;
  code: string | null;
  message: string | null;
  kyc: string | null;
  verify_url: string | null;
  team_view: boolean;
  service_ok: boolean | null;
  service_code: string | null;
  from_numbers?: FromNumber[];
}

export interface PhoneCall {
  id: string;
  direction: string;
  status: string;
  remote_e164: string;
  remote_masked: string;
  remote_country: string | null;
  remote_kind: string | null;
  remote_lang: string | null;
  seller_lang: string | null;
  contact_id: string | null;
  created_at: string | null;
  answered_at: string | null;
  ended_at: string | null;
  talk_s: number | null;
  end_reason: string | null;
  sip_status: number | null;
}

export interface PhoneOffer {
  id: string;
  call_id: string;
  status: string;
  expires_at: string;
  remote_e164: string | null;
  remote_name: string | null;
  remote_lang: string | null;
  number_e164: string | null;
  number_label: string | null;
}

export interface PhoneContact {
  id: string;
  name: string;
  company: string | null;
  e164: string;
  masked: string;
  lang: string | null;
  voice_pref: string | null;
  do_not_call: boolean;
  shared: boolean;
  mine: boolean;
  last_called_at: string | null;
}

export type IssueKind = "soon" | "number" | "other";

export interface PhoneIssue {
  code: string;
  message: string;
  kind: IssueKind;
  retryAfterS?: number;
  etaS?: number;
}

export type DestinationCheck = { country: string; allowed: boolean } | "invalid" | null;

export type FromLine =
  { kind: "none" } | { kind: "rent" } | { kind: "one"; n: FromNumber } | { kind: "pick"; list: FromNumber[] };

export type CallPhase = "calling" | "ringing" | "talking" | "ended" | "not_completed";
export type CallOutcome = "busy" | "no_answer" | "voicemail" | "failed";

/** The failure of a request to the telephone service. */
export class PhoneApiError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly status: number,
    readonly detail?: unknown,
    readonly retryAfterS?: number,
    readonly etaS?: number,
  ) {
    super(message);
    this.name = "PhoneApiError";
  }
}
