// The web application's telephone service: every request carries the user's
// token, gives up after 20 s, and fails with a PhoneApiError that names the
// service's refusal code.
import { PhoneApiError, type DestinationCheck, type PhoneAccess, type PhoneCall, type PhoneContact } from "./records";
import { listOf, readAccess, readCall, readContact } from "./parse";

export const PHONE_REQUEST_MS = 20_000;

export type TokenSource = () => Promise<string | null | undefined>;
export type Transport = typeof fetch;

export interface DialBody {
  to: string;
  remote_lang: string;
  seller_lang: string;
  contact_id?: string;
  from?: string;
}

export interface DialAnswer {
  call: PhoneCall;
  room: string;
  simulated: boolean;
  quote: { country?: string; kind?: string } | null;
}

/** What the service answers when it does not restrict who may call (no access route). */
export const OPEN_ACCESS: PhoneAccess = {
  ui: "allowed",
  allowed: true,
  code: null,
  message: null,
  kyc: null,
  verify_url: null,
  team_view: false,
  service_ok: null,
  service_code: null,
};

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const enc = encodeURIComponent;

/** An answer that succeeded but carries no record the dialer can use. */
const badAnswer = () => new PhoneApiError("bad_answer", "", 200);

function callOf(answer: Record<string, unknown>): PhoneCall {
  const call = readCall(answer.call);
  if (!call) throw badAnswer();
  return call;
}

export class PhoneApi {
  constructor(
    private readonly webUrl: string,
    private readonly token: TokenSource,
    private readonly transport: Transport = (...a) => fetch(...a),
  ) {}

  private async request(method: string, path: string, body?: unknown): Promise<Record<string, unknown>> {
    let base = (this.webUrl ?? "").trim();
    if (!base) throw new PhoneApiError("not_configured", "", 0);
    while (base.endsWith("/")) base = base.slice(0, -1);
    const url = base + "/" + path.replace(/^\/+/, "");
    const token = await this.token();
    if (!token) throw new PhoneApiError("unauthorized", "", 401);
    const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), PHONE_REQUEST_MS);
    try {
      const res = await this.transport(url, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: ctl.signal,
      });
      let answer: Record<string, unknown> = {};
      try {
        const v: unknown = await res.json();
        if (v && typeof v === "object" && !Array.isArray(v)) answer = v as Record<string, unknown>;
      } catch {
        // An unreadable answer reads as an empty one.
      }
      if (res.status < 200 || res.status > 299) {
        const code = typeof answer.error === "string" && answer.error ? answer.error : `http_${res.status}`;
        const message = typeof answer.message === "string" ? answer.message : "";
        const eta = num(answer.eta_s);
        throw new PhoneApiError(
          code,
          message,
          res.status,
          answer.detail,
          num(answer.retry_after_s),
          eta !== undefined && eta > 0 ? eta : undefined,
        );
      }
      return answer;
    } finally {
      clearTimeout(timer);
    }
  }

  async dial(body: DialBody): Promise<DialAnswer> {
    const a = await this.request("POST", "api/phone/calls", body);
    const quote = a.quote && typeof a.quote === "object" ? (a.quote as DialAnswer["quote"]) : null;
    return { call: callOf(a), room: String(a.room ?? ""), simulated: a.simulated === true, quote };
  }

  async answer(id: string, language?: string | null): Promise<{ call: PhoneCall; room: string }> {
    const a = await this.request(
      "POST",
      `api/phone/calls/${enc(id)}/answer`,
      language ? { seller_lang: language } : {},
    );
    return { call: callOf(a), room: String(a.room ?? "") };
  }

  async reject(id: string): Promise<void> {
    await this.request("POST", `api/phone/calls/${enc(id)}/reject`, {});
  }

  async hangup(id: string): Promise<PhoneCall | null> {
    const a = await this.request("POST", `api/phone/calls/${enc(id)}/hangup`);
    return readCall(a.call);
  }

  async recording(id: string): Promise<{ available: boolean; active: { stopping: boolean } | null } | null> {
    try {
      const a = await this.request("GET", `api/phone/calls/${enc(id)}/recording`);
      const active = a.active && typeof a.active === "object" ? (a.active as { stopping?: unknown }) : null;
      return { available: a.available === true, active: active ? { stopping: active.stopping === true } : null };
    } catch (e) {
      if (e instanceof PhoneApiError && e.status === 404) return null;
      throw e;
    }
  }

  async setRecording(id: string, action: "start" | "stop"): Promise<void> {
    await this.request("POST", `api/phone/calls/${enc(id)}/recording`, { action });
  }

  async dtmf(id: string, digits: string): Promise<void> {
    await this.request("POST", `api/phone/calls/${enc(id)}/dtmf`, { digits });
  }

  async get(id: string): Promise<PhoneCall> {
    return callOf(await this.request("GET", `api/phone/calls/${enc(id)}`));
  }

  async recent(limit = 30): Promise<PhoneCall[]> {
    return listOf((await this.request("GET", `api/phone/calls?limit=${limit}`)).calls, readCall);
  }

  async contacts(): Promise<PhoneContact[]> {
    return listOf((await this.request("GET", "api/phone/contacts")).contacts, readContact);
  }

  async saveContact(body: {
    name: string;
    phone: string;
    company: string | null;
    lang: string | null;
  }): Promise<PhoneContact> {
    const saved = readContact((await this.request("POST", "api/phone/contacts", body)).contact);
    if (!saved) throw badAnswer();
    return saved;
  }

  async tariff(number: string): Promise<DestinationCheck> {
    const t = (await this.request("GET", `api/phone/access?to=${enc(number)}`)).tariff;
    if (!t || typeof t !== "object" || Array.isArray(t)) return null;
    const o = t as Record<string, unknown>;
    if (typeof o.error === "string") return "invalid";
    if (typeof o.country !== "string" || !o.country) return null;
    return { country: o.country, allowed: o.allowed !== false };
  }

  async access(): Promise<PhoneAccess> {
    try {
      const access = readAccess(await this.request("GET", "api/phone/access"));
      if (!access) throw badAnswer();
      return access;
    } catch (e) {
      if (e instanceof PhoneApiError && e.status === 404) return { ...OPEN_ACCESS };
      throw e;
    }
  }
}
