// The dialer's model: access to the service, the number being typed, the
// lists, dialling, the call's state machine fed by realtime rows and polling,
// the call's clock, microphone, recording and touch-tone digits, incoming
// offers, and the tones. One model per bar page; the hook `usePhone` feeds it
// the account, the engine and the languages, and every view reads it.
import { createStore, type Store } from "../../platform/store";
import type { SalaJoin } from "../../platform/types";
import type { LogLevel } from "../../platform/log";
import type { CacheScope } from "../../platform/cache";
import type { PhoneApi, DialAnswer } from "./api";
import {
  PhoneApiError,
  type CallPhase,
  type DestinationCheck,
  type FromLine,
  type FromNumber,
  type PhoneAccess,
  type PhoneCall,
  type PhoneContact,
  type PhoneIssue,
  type PhoneOffer,
} from "./records";
import {
  classifyRefusal,
  DTMF_KEY,
  fromLine as fromLineOf,
  isDialable,
  isOver,
  matchContact,
  mergeCall,
  mergeRow,
  normalizeNumber,
  offerIsLive,
  offerToCall,
  parseOffer,
  pickFrom,
  pollPeriod,
  PRE_ANSWER,
  statusPhase,
  suggestLanguage,
  tariffKey,
} from "./rules";

export const ACCESS_START_AGE_MS = 60_000;
export const ACCESS_EVERY_MS = 300_000;
export const ACCESS_PERIODIC_AGE_MS = 240_000;
export const CHECK_REASON_RACE_MS = 2000;
export const SOON_FOR_MS = 600_000;
export const TARIFF_DEBOUNCE_MS = 350;
export const CLOCK_MS = 1000;
export const REC_POLL_MS = 15_000;
export const DTMF_GATHER_MS = 250;
export const OFFER_WITHDRAW_MS = 1500;
export const ANSWER_RETRY_MS = 1500;
export const ANSWER_TRIES = 4;
export const SENT_DIGITS_KEPT = 24;
export const ACCESS_ENTRY = "phone-access";
export const FROM_KEY = "vt-phone-from:";

export type PhoneReason = "dial" | "soon" | "paused" | "verify" | "review" | "personal" | "not_allowed" | "hidden";
export type PhoneTab = "keypad" | "contacts" | "recent";
export type ListState = "idle" | "loading" | "ok" | "error";
export interface RecState {
  available: boolean;
  on: boolean;
  busy: boolean;
  issue: "failed" | null;
}
export type ToneKind = "ringback" | "ring";

/** What the model takes of the account hook. */
export interface PhoneAccount {
  userId: string | null;
  /** The hosted back end's watches and token; none in the demo back end or signed out. */
  backend: {
    getUser(): Promise<{ accessToken: string } | null>;
    watchPhoneCall(id: string, onRow: (row: Record<string, unknown>) => void): () => void;
    watchPhoneOffers(userId: string, onRow: (row: Record<string, unknown>) => void): () => void;
  } | null;
  hosted: boolean;
  webUrl: string;
  verifyMfa: (code: string) => Promise<void>;
}

/** What the model takes of the engine hook. */
export interface PhoneEngine {
  status: string;
  micMuted: boolean;
  salaJoin: SalaJoin | null;
  startSala(join: SalaJoin): Promise<unknown>;
  leaveSala(): Promise<unknown>;
}

export interface PhoneInputs {
  account: PhoneAccount;
  engine: PhoneEngine;
  mine: string;
  theirs: string;
  displayName: string;
}

/** The shared cache as the model uses it (the access answer, shared by every window). */
export interface PhoneCache {
  scope(userId: string): CacheScope | null;
  read(scope: CacheScope): { value: PhoneAccess; at: number } | null;
  write(scope: CacheScope, value: PhoneAccess, at: number): void;
  takeLock(scope: CacheScope, at: number): boolean;
  releaseLock(scope: CacheScope): void;
  /** Calls back with the entry's key (or "*") when it changes; answers the unsubscribe. */
  subscribe(scope: CacheScope, onChange: () => void): () => void;
}

export interface PhonePort {
  inShell: boolean;
  now(): number;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  cache: PhoneCache | null;
  setMicMuted(muted: boolean): Promise<unknown>;
  openUrl(url: string): void;
  log(level: LogLevel, event: string, message: string, context?: Record<string, unknown>): void;
  /** Starts a tone and answers how to stop it; none when the page cannot play. */
  tone(kind: ToneKind): (() => void) | null;
  /** The client for the web application (tests may give their own transport). */
  api(webUrl: string, token: () => Promise<string | null>): PhoneApi;
}

export interface PhoneState {
  gate: string;
  gateKyc: string | null;
  access: PhoneAccess | null;
  soonUntil: number;
  soon: boolean;
  chosenFrom: string | null;
  tab: PhoneTab;
  number: string;
  pickedLang: string | null;
  tariffShown: { number: string; key: string; check: DestinationCheck } | null;
  contacts: PhoneContact[];
  contactsState: ListState;
  recent: PhoneCall[];
  recentState: ListState;
  dialing: boolean;
  issue: PhoneIssue | null;
  stepUp: boolean;
  call: PhoneCall | null;
  callContact: PhoneContact | null;
  callFrom: FromNumber | null;
  now: number;
  muted: boolean;
  rec: RecState;
  sentDigits: string;
  incoming: PhoneOffer | null;
  answering: boolean;
  openSignal: number;
}

/** The model's picture with what is derived from it. */
export interface PhoneView extends PhoneState {
  available: boolean;
  reason: PhoneReason;
  fromLine: FromLine;
  fromId: string | null;
  match: PhoneContact | null;
  tariff: DestinationCheck;
  langSuggestion: string | null;
  langPicked: boolean;
  phase: CallPhase | null;
  /** The incoming offer is the call and still rings. */
  ringingIn: boolean;
}

const NO_REC: RecState = { available: false, on: false, busy: false, issue: null };

function initial(now: number): PhoneState {
  return {
    gate: "unknown",
    gateKyc: null,
    access: null,
    soonUntil: 0,
    soon: false,
    chosenFrom: null,
    tab: "keypad",
    number: "",
    pickedLang: null,
    tariffShown: null,
    contacts: [],
    contactsState: "idle",
    recent: [],
    recentState: "idle",
    dialing: false,
    issue: null,
    stepUp: false,
    call: null,
    callContact: null,
    callFrom: null,
    now,
    muted: false,
    rec: NO_REC,
    sentDigits: "",
    incoming: null,
    answering: false,
    openSignal: 0,
  };
}

/** The reason the dialer shows, from the access answer and whether the "soon" wait still runs. */
export function phoneReason(access: PhoneAccess | null, soonAhead: boolean): PhoneReason {
  if (!access) return "hidden";
  if (access.ui === "verify") return access.kyc === "in_review" ? "review" : "verify";
  if (access.ui === "allowed") {
    if (access.service_ok === false) {
      if (access.service_code === "kill_switch") return "paused";
      if (access.service_code === "number_required") return "dial";
      return "soon";
    }
    return soonAhead ? "soon" : "dial";
  }
  return access.code === "org_not_verified" && access.kyc === null ? "personal" : "not_allowed";
}

/** What the remote log keeps of a failure: the service's refusal code, else the error's text. */
function failureText(e: unknown): string {
  if (e instanceof PhoneApiError) return e.code;
  return e instanceof Error ? e.message : String(e);
}

const NUMBER_CODES = new Set(["number_required", "number_not_found", "number_not_active", "number_not_member"]);
const REFRESH_CODES = new Set(["org_not_verified", "phone_not_allowed", ...NUMBER_CODES]);
const SOON_CODES = new Set(["phone_unavailable", "phone_disabled", "not_configured"]);
const QUIET_ANSWER_CODES = new Set(["already_answered", "not_ringing", "offer_expired"]);

export class PhoneModel {
  private s: PhoneState;
  /** The view as the model works on it; the store holds what the views were last told. */
  private view: PhoneView;
  private readonly store: Store<PhoneView>;
  private inputs: PhoneInputs | null = null;
  private client: PhoneApi | null = null;
  private clientKey = "";

  // access
  private lastApplied = 0;
  /** When the last "not available yet" refusal came, and the timer that ends its wait. */
  private soonAt = 0;
  private soonTimer: ReturnType<typeof setTimeout> | null = null;
  private accessUser: string | null = null;
  private accessTimer: ReturnType<typeof setInterval> | null = null;
  private accessUnsub: (() => void) | null = null;
  // destination checks
  private tariffs = new Map<string, DestinationCheck>();
  private tariffTimer: ReturnType<typeof setTimeout> | null = null;
  private tariffFor = "";
  // the call
  private room = "";
  private watchedCall = "";
  private callUnwatch: (() => void) | null = null;
  private clockTimer: ReturnType<typeof setInterval> | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private pollFor = "";
  private recFor = "";
  private recTimer: ReturnType<typeof setInterval> | null = null;
  private endedFor = "";
  private mutedCallId = "";
  private dtmfBuffer = "";
  private dtmfTimer: ReturnType<typeof setTimeout> | null = null;
  // offers
  private offersFor = "";
  private offersUnwatch: (() => void) | null = null;
  private offerTimer: ReturnType<typeof setTimeout> | null = null;
  private offerTimerFor = "";
  // tones
  private toneKind: ToneKind | null = null;
  private toneStop: (() => void) | null = null;
  private fromUser: string | null = null;
  private muteSent: boolean | null = null;

  constructor(private readonly port: PhonePort) {
    this.s = initial(port.now());
    this.view = this.derive();
    this.store = createStore(this.view);
  }

  // ---- store plumbing ----------------------------------------------------------

  subscribe = (l: () => void): (() => void) => this.store.subscribe(l);

  getSnapshot = (): PhoneView => this.store.getSnapshot();

  private set(patch: Partial<PhoneState>): void {
    this.s = { ...this.s, ...patch };
    this.view = this.derive();
    this.sync();
    this.store.set(this.view);
  }

  private derive(): PhoneView {
    const s = this.s;
    const inp = this.inputs;
    const signedIn = !!inp?.account.userId;
    const reason = phoneReason(s.access, s.soonUntil > this.port.now());
    const line = fromLineOf(s.access?.from_numbers);
    const fromId =
      line.kind === "none"
        ? null
        : pickFrom(line.kind === "one" ? [line.n] : line.kind === "pick" ? line.list : [], s.chosenFrom);
    const match = matchContact(s.contacts, s.number);
    const theirs = inp?.theirs ?? "auto";
    const langSuggestion = suggestLanguage({ number: s.number, theirs, contactLang: match?.lang ?? null });
    const t = s.tariffShown;
    const tariff = t && (t.number === s.number || t.key === tariffKey(s.number)) ? t.check : null;
    const phase = s.call ? statusPhase(s.call.status) : null;
    return {
      ...s,
      available: signedIn && reason !== "hidden",
      reason,
      fromLine: line,
      fromId,
      match,
      tariff,
      langSuggestion,
      langPicked: !!langSuggestion && s.pickedLang === langSuggestion,
      phase,
      ringingIn: !!s.incoming && !!s.call && s.call.id === s.incoming.call_id && s.call.status === "ringing",
    };
  }

  /** The hook hands in what changed since the last render. */
  setInputs(inputs: PhoneInputs): void {
    const prev = this.inputs;
    this.inputs = inputs;
    const a = inputs.account;
    const key = a.hosted && a.backend && a.webUrl && a.userId ? `${a.userId}|${a.webUrl}` : "";
    const userChanged = prev?.account.userId !== a.userId;
    if (key !== this.clientKey) {
      this.clientKey = key;
      const backend = a.backend;
      this.client =
        key && backend ? this.port.api(a.webUrl, async () => (await backend.getUser())?.accessToken ?? null) : null;
      // A client that arrives after the user (the web address comes later) starts the access checks too.
      if (!userChanged && this.client) this.startAccess();
    }
    if (userChanged) this.userChanged(a.userId);
    this.view = this.derive();
    this.sync();
    this.store.set(this.view);
  }

  /** Ends every timer and watch (the bar's page goes away, tests). */
  dispose(): void {
    this.stopAccess();
    this.stopCallWatch();
    this.stopRec();
    this.stopOffers();
    this.clearOfferTimer();
    if (this.tariffTimer) clearTimeout(this.tariffTimer);
    if (this.dtmfTimer) clearTimeout(this.dtmfTimer);
    if (this.soonTimer) clearTimeout(this.soonTimer);
    this.setTone(null);
  }

  private get signedIn(): boolean {
    return !!this.inputs?.account.userId;
  }

  // ---- access --------------------------------------------------------------------

  private userChanged(userId: string | null): void {
    this.stopAccess();
    this.lastApplied = 0;
    this.accessUser = userId;
    let stored: string | null = null;
    if (userId) {
      try {
        stored = this.port.storage?.getItem(FROM_KEY + userId) ?? null;
      } catch {
        stored = null;
      }
    }
    this.fromUser = userId;
    this.s = { ...this.s, chosenFrom: stored, gate: "unknown", access: null };
    if (userId) this.startAccess();
  }

  /** The access checks of the signed-in user: the shared entry followed, a check now and every 5 minutes. */
  private startAccess(): void {
    this.stopAccess();
    if (!this.inputs?.account.userId) return;
    const scope = this.scope();
    if (scope && this.port.cache) {
      this.accessUnsub = this.port.cache.subscribe(scope, () => this.readCached());
    }
    void this.refresh(ACCESS_START_AGE_MS);
    this.accessTimer = setInterval(() => void this.refresh(ACCESS_PERIODIC_AGE_MS), ACCESS_EVERY_MS);
  }

  private stopAccess(): void {
    if (this.accessTimer) clearInterval(this.accessTimer);
    this.accessTimer = null;
    this.accessUnsub?.();
    this.accessUnsub = null;
  }

  private scope(): CacheScope | null {
    const u = this.inputs?.account.userId;
    return u && this.port.cache ? this.port.cache.scope(u) : null;
  }

  private readCached(): void {
    const scope = this.scope();
    const e = scope ? this.port.cache!.read(scope) : null;
    if (e && e.at > this.lastApplied) this.apply(e.value, e.at);
  }

  private apply(access: PhoneAccess, at: number): void {
    this.lastApplied = at;
    const patch: Partial<PhoneState> = { access, gate: access.ui, gateKyc: access.kyc ?? null };
    if (access.ui === "allowed" && access.service_ok === true) {
      patch.soonUntil = 0;
      // An answer given after the refusal that lets the user dial ends "coming soon"; an older one
      // (another window's, cached before the refusal) says nothing about it.
      if (this.s.soon && at >= this.soonAt) Object.assign(patch, this.soonCleared());
    }
    this.set(patch);
  }

  /** What ends the "coming soon" notice: the flag, its wait and the refusal it showed. */
  private soonCleared(): Partial<PhoneState> {
    if (this.soonTimer) clearTimeout(this.soonTimer);
    this.soonTimer = null;
    return { soon: false, soonUntil: 0, ...(this.s.issue?.kind === "soon" ? { issue: null } : {}) };
  }

  /** Asks for access unless a fresh enough answer is cached; answers it, or none. */
  private async refresh(maxAgeMs = 0, ignoreLock = false): Promise<PhoneAccess | null> {
    const client = this.client;
    if (!client || !this.signedIn) return null;
    const user = this.accessUser;
    const scope = this.scope();
    const cache = this.port.cache;
    if (scope && cache) {
      const e = cache.read(scope);
      if (maxAgeMs > 0 && e && this.port.now() - e.at < maxAgeMs) {
        if (e.at > this.lastApplied) this.apply(e.value, e.at);
        return e.value;
      }
      if (!cache.takeLock(scope, this.port.now()) && !ignoreLock) return null;
    }
    try {
      const access = await client.access();
      if (user !== this.accessUser) return null;
      const at = this.port.now();
      if (scope && cache) cache.write(scope, access, at);
      this.apply(access, at);
      return access;
    } catch (e) {
      if (scope && cache) cache.releaseLock(scope);
      if (user === this.accessUser && e instanceof PhoneApiError && e.status === 401)
        this.set({ gate: "hidden", access: null });
      return null;
    }
  }

  checkReason = async (): Promise<PhoneReason> => {
    if (!this.signedIn || !this.client || this.port.now() - this.lastApplied < ACCESS_START_AGE_MS)
      return this.view.reason;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const timeout = new Promise<null>((ok) => (timer = setTimeout(() => ok(null), CHECK_REASON_RACE_MS)));
    const got = await Promise.race([this.refresh(0), timeout]);
    if (timer) clearTimeout(timer);
    return got ? phoneReason(got, this.s.soonUntil > this.port.now()) : this.view.reason;
  };

  open = (): void => {
    this.set({ openSignal: this.s.openSignal + 1 });
    void this.refresh(0, true);
    if (this.s.contactsState === "idle" || this.s.contactsState === "error") void this.loadContacts();
    void this.loadRecent();
  };

  private openAddress(url: string): void {
    this.port.openUrl(url);
  }

  openVerify = (): void => {
    const web = (this.inputs?.account.webUrl ?? "").replace(/\/+$/, "");
    const url = this.s.access?.verify_url || (web ? web + "/org/phone" : "");
    if (url) this.openAddress(url);
  };

  openRent = (): void => {
    const web = (this.inputs?.account.webUrl ?? "").replace(/\/+$/, "");
    if (web) this.openAddress(web + "/org/phone/numbers/rent");
  };

  // ---- caller number and number entry ----------------------------------------------

  setFromId = (id: string): void => this.set({ chosenFrom: id });

  setTab = (tab: PhoneTab): void => this.set({ tab });

  setNumber = (text: string): void => {
    const number = normalizeNumber(text);
    this.set({ number, issue: this.s.issue?.kind === "soon" ? this.s.issue : null });
  };

  press = (key: string): void => {
    const add = key === "0" && this.s.number === "" ? "+" : key;
    this.setNumber(this.s.number + add);
  };

  backspace = (): void => this.setNumber(this.s.number.slice(0, -1));

  toggleLangPick = (): void => {
    const sug = this.view.langSuggestion;
    this.set({ pickedLang: this.view.langPicked ? null : sug });
  };

  clearIssue = (): void => this.set({ issue: null });

  private syncTariff(): void {
    const n = this.s.number;
    const wanted = isDialable(n) && !this.s.call && this.signedIn;
    if (!wanted) {
      if (this.tariffTimer) clearTimeout(this.tariffTimer);
      this.tariffTimer = null;
      this.tariffFor = "";
      return;
    }
    if (this.tariffFor === n) return;
    this.tariffFor = n;
    if (this.tariffTimer) clearTimeout(this.tariffTimer);
    this.tariffTimer = null;
    const key = tariffKey(n);
    const hit = this.tariffs.has(n) ? this.tariffs.get(n)! : this.tariffs.has(key) ? this.tariffs.get(key)! : undefined;
    if (hit !== undefined) {
      if (hit !== "invalid") this.set({ tariffShown: { number: n, key, check: hit } });
      return;
    }
    const client = this.client;
    if (!client) return;
    this.tariffTimer = setTimeout(() => {
      this.tariffTimer = null;
      client.tariff(n).then(
        (check) => {
          if (!check) return;
          this.tariffs.set(n, check);
          if (check !== "invalid") {
            this.tariffs.set(key, check);
            this.set({ tariffShown: { number: n, key, check } });
          }
        },
        () => {},
      );
    }, TARIFF_DEBOUNCE_MS);
  }

  // ---- lists -------------------------------------------------------------------------

  loadContacts = async (): Promise<void> => {
    const client = this.client;
    if (!client) return;
    this.set({ contactsState: "loading" });
    try {
      this.set({ contacts: await client.contacts(), contactsState: "ok" });
    } catch {
      this.set({ contactsState: "error" });
    }
  };

  loadRecent = async (): Promise<void> => {
    const client = this.client;
    if (!client) return;
    if (this.s.recentState !== "ok") this.set({ recentState: "loading" });
    try {
      const calls = await client.recent(30);
      this.set({ recent: calls.filter((c) => c.direction === "out" || c.direction === "in"), recentState: "ok" });
    } catch {
      this.set({ recentState: "error" });
    }
  };

  // ---- dialling ----------------------------------------------------------------------

  private liveCall(): boolean {
    return !!this.s.call && !isOver(statusPhase(this.s.call.status));
  }

  dial = async (options: { to?: string; contact?: PhoneContact | null } = {}): Promise<void> => {
    if (this.s.dialing || this.liveCall() || !this.inputs) return;
    const inp = this.inputs;
    const typed = options.to === undefined;
    const to = normalizeNumber(options.to ?? this.s.number);
    const contact = "contact" in options ? (options.contact ?? null) : matchContact(this.s.contacts, to);
    const remote = this.view.langPicked && typed ? (this.view.langSuggestion ?? inp.theirs) : inp.theirs;
    this.set({ pickedLang: null, issue: null, ...(typed ? {} : { number: to }) });
    // Nothing leaves for a number that cannot be dialled.
    if (!isDialable(to)) {
      this.set({ issue: { code: "invalid_number", message: "", kind: "number" } });
      return;
    }
    const client = this.client;
    if (!client) {
      this.set({ issue: { code: "unauthorized", message: "", kind: "other" } });
      return;
    }
    const fromId = this.view.fromId;
    this.set({ dialing: true });
    try {
      const body = {
        to,
        remote_lang: remote,
        seller_lang: inp.mine,
        ...(contact ? { contact_id: contact.id } : {}),
        ...(fromId ? { from: fromId } : {}),
      };
      const a: DialAnswer = await client.dial(body);
      const user = inp.account.userId;
      if (fromId && user) {
        try {
          this.port.storage?.setItem(FROM_KEY + user, fromId);
        } catch {
          // No storage: the choice lasts for this page only.
        }
      }
      const line = this.view.fromLine;
      const list = line.kind === "one" ? [line.n] : line.kind === "pick" ? line.list : [];
      this.set({
        callFrom: list.find((n) => n.id === fromId) ?? null,
        soon: false,
        sentDigits: "",
        callContact: contact,
        call: a.call,
        now: this.port.now(),
      });
      this.port.log("info", "phone.dial", a.simulated ? "simulated" : "dialing", {
        country: a.quote?.country,
        kind: a.quote?.kind,
      });
      this.joinRoom(a.room);
    } catch (e) {
      this.refused(e);
    } finally {
      this.set({ dialing: false });
    }
  };

  private refused(e: unknown): void {
    const issue = classifyRefusal(e);
    if (issue.code === "step_up_required") {
      this.port.log("info", "phone.step_up", "");
      this.set({ stepUp: true });
      return;
    }
    const patch: Partial<PhoneState> = { issue };
    if (issue.kind === "soon") {
      patch.soon = true;
      this.soonAt = this.port.now();
    }
    if (SOON_CODES.has(issue.code)) {
      patch.soonUntil = this.port.now() + SOON_FOR_MS;
      // Once the wait is over the keypad comes back; the next dial asks the service again.
      if (this.soonTimer) clearTimeout(this.soonTimer);
      this.soonTimer = setTimeout(() => {
        this.soonTimer = null;
        this.set(this.soonCleared());
      }, SOON_FOR_MS);
    }
    this.set(patch);
    if (REFRESH_CODES.has(issue.code)) void this.refresh(0, true);
    this.port.log(issue.kind === "other" ? "warn" : "info", "phone.refused", issue.code);
  }

  confirmStepUp = async (code: string): Promise<"mfa.err.code" | null> => {
    try {
      await this.inputs!.account.verifyMfa(code);
    } catch {
      return "mfa.err.code";
    }
    this.set({ stepUp: false });
    void this.dial();
    return null;
  };

  cancelStepUp = (): void => this.set({ stepUp: false });

  private joinRoom(room: string): void {
    const inp = this.inputs;
    if (!this.port.inShell || !inp || !room) return;
    this.room = room;
    void inp.engine
      .startSala({
        room,
        speaks: inp.mine,
        hears: inp.mine,
        displayName: inp.displayName,
        role: "participant",
        callVoice: "original",
        owner: true,
      })
      .catch(() => {});
  }

  private leaveRoom(): void {
    const inp = this.inputs;
    if (this.room && inp && inp.engine.salaJoin?.room === this.room) void inp.engine.leaveSala().catch(() => {});
    this.room = "";
  }

  // ---- the call ----------------------------------------------------------------------

  private applyCall(next: PhoneCall | null | undefined): void {
    const cur = this.s.call;
    if (!next || !cur || next.id !== cur.id) return;
    const merged = mergeCall(cur, next);
    if (merged !== cur) this.set({ call: merged });
  }

  private stopCallWatch(): void {
    this.callUnwatch?.();
    this.callUnwatch = null;
    if (this.clockTimer) clearInterval(this.clockTimer);
    this.clockTimer = null;
    if (this.pollTimer) clearInterval(this.pollTimer);
    this.pollTimer = null;
    this.watchedCall = "";
    this.pollFor = "";
  }

  private syncCall(): void {
    const call = this.s.call;
    const watched = call && !this.view.ringingIn ? call.id : "";
    if (watched !== this.watchedCall) {
      this.stopCallWatch();
      this.watchedCall = watched;
      if (watched) {
        const b = this.inputs?.account.backend;
        if (b && this.inputs?.account.hosted) {
          this.callUnwatch = b.watchPhoneCall(watched, (row) => {
            const merged = mergeRow(row, this.s.call);
            if (merged) this.applyCall(merged);
          });
        }
        this.clockTimer = setInterval(() => this.set({ now: this.port.now() }), CLOCK_MS);
      }
    }
    // Polling follows the phase's period.
    const period = watched && call ? pollPeriod(call.status) : null;
    const pollKey = period ? `${watched}|${period}` : "";
    if (pollKey !== this.pollFor) {
      if (this.pollTimer) clearInterval(this.pollTimer);
      this.pollTimer = null;
      this.pollFor = pollKey;
      const client = this.client;
      if (period && client) {
        const id = watched;
        this.pollTimer = setInterval(() => {
          client.get(id).then(
            (c) => this.applyCall(c),
            () => {},
          );
        }, period);
      }
    }
    if (call && call.id !== this.mutedCallId) {
      this.mutedCallId = call.id;
      if (this.s.muted) this.s = { ...this.s, muted: false };
    }
    // The end of a call, once.
    const phase = this.view.phase;
    if (call && isOver(phase) && this.endedFor !== call.id) {
      this.endedFor = call.id;
      this.port.log("info", "phone.end", call.status, { reason: call.end_reason ?? "", talk_s: call.talk_s ?? 0 });
      this.leaveRoom();
      queueMicrotask(() => void this.loadRecent());
    }
  }

  hangup = async (): Promise<void> => {
    const call = this.s.call;
    if (!call) return;
    if (this.view.ringingIn) return this.decline();
    this.leaveRoom();
    const client = this.client;
    let answer: PhoneCall | null = null;
    if (client) {
      try {
        answer = await client.hangup(call.id);
      } catch (e) {
        this.port.log("warn", "phone.hangup_failed", failureText(e));
      }
    }
    if (answer) {
      this.applyCall(answer);
      return;
    }
    const cur = this.s.call;
    if (!cur || cur.id !== call.id || isOver(statusPhase(cur.status))) return;
    this.set({
      call: {
        ...cur,
        status: cur.status === "answered" ? "ended" : "no_answer",
        ended_at: new Date(this.port.now()).toISOString(),
      },
    });
  };

  dismiss = (): void => {
    if (this.liveCall()) return;
    this.set({ call: null, callContact: null, sentDigits: "" });
  };

  toggleMute = (): void => this.set({ muted: !this.s.muted });

  private syncMic(): void {
    const inp = this.inputs;
    if (!this.port.inShell || !inp || inp.engine.status !== "running") {
      this.muteSent = null;
      return;
    }
    const want = this.view.phase === "talking" && this.s.muted;
    if (inp.engine.micMuted === want || this.muteSent === want) return;
    this.muteSent = want;
    this.port.setMicMuted(want).catch((e) => {
      this.muteSent = null;
      this.port.log("warn", "phone.mute_failed", failureText(e));
    });
  }

  dtmf = (key: string): void => {
    const call = this.s.call;
    if (!call || call.status !== "answered" || !DTMF_KEY.test(key)) return;
    this.set({ sentDigits: (this.s.sentDigits + key).slice(-SENT_DIGITS_KEPT) });
    const client = this.client;
    if (!client) return;
    this.dtmfBuffer += key;
    if (this.dtmfTimer) clearTimeout(this.dtmfTimer);
    const id = call.id;
    this.dtmfTimer = setTimeout(() => {
      this.dtmfTimer = null;
      const digits = this.dtmfBuffer;
      this.dtmfBuffer = "";
      client.dtmf(id, digits).catch((e) => this.port.log("warn", "phone.dtmf_failed", failureText(e)));
    }, DTMF_GATHER_MS);
  };

  // ---- recording ---------------------------------------------------------------------

  private stopRec(): void {
    if (this.recTimer) clearInterval(this.recTimer);
    this.recTimer = null;
  }

  private syncRec(): void {
    const call = this.s.call;
    const talking = this.view.phase === "talking";
    const key = call ? `${call.id}|${talking}` : "";
    if (key === this.recFor) return;
    this.recFor = key;
    this.stopRec();
    this.s = { ...this.s, rec: NO_REC };
    this.view = { ...this.view, rec: NO_REC };
    const client = this.client;
    if (!talking || !call || !client) return;
    const id = call.id;
    const ask = () =>
      client.recording(id).then(
        (r) => {
          if (this.s.call?.id !== id || this.s.rec.busy) return;
          const on = !!r?.active && !r.active.stopping;
          this.set({ rec: { ...this.s.rec, available: r?.available === true, on } });
        },
        () => {},
      );
    void ask();
    this.recTimer = setInterval(() => void ask(), REC_POLL_MS);
  }

  toggleRec = async (): Promise<void> => {
    const client = this.client;
    const call = this.s.call;
    if (!client || !call || this.s.rec.busy) return;
    const on = this.s.rec.on;
    this.set({ rec: { ...this.s.rec, busy: true, issue: null } });
    try {
      await client.setRecording(call.id, on ? "stop" : "start");
      this.set({ rec: { ...this.s.rec, busy: false, on: !on } });
    } catch (e) {
      this.port.log("warn", "phone.rec_failed", failureText(e));
      this.set({ rec: { ...this.s.rec, busy: false, issue: "failed" } });
    }
  };

  saveContact = async (p: { name: string; company: string; lang: string }): Promise<boolean> => {
    const client = this.client;
    const call = this.s.call;
    if (!client || !call) return false;
    try {
      const company = p.company.trim();
      const contact = await client.saveContact({
        name: p.name.trim(),
        phone: call.remote_e164,
        company: company ? company : null,
        lang: !p.lang || p.lang === "auto" ? null : p.lang,
      });
      this.set({ contacts: [contact, ...this.s.contacts.filter((c) => c.id !== contact.id)], callContact: contact });
      return true;
    } catch (e) {
      this.port.log("warn", "phone.contact_failed", failureText(e));
      return false;
    }
  };

  // ---- incoming calls ------------------------------------------------------------------

  private stopOffers(): void {
    this.offersUnwatch?.();
    this.offersUnwatch = null;
    this.offersFor = "";
  }

  private syncOffers(): void {
    const a = this.inputs?.account;
    const want = a && a.userId && a.hosted && a.backend && this.s.gate === "allowed" ? a.userId : "";
    if (want === this.offersFor) return;
    this.stopOffers();
    this.offersFor = want;
    if (want) this.offersUnwatch = a!.backend!.watchPhoneOffers(want, (row) => this.offerRow(row));
  }

  private offerRow(row: Record<string, unknown>): void {
    const offer = parseOffer(row ?? {});
    if (!offer) return;
    if (offerIsLive(offer, this.port.now())) {
      if (this.liveCall()) return;
      this.port.log("info", "phone.incoming", offer.remote_e164 ? "number" : "hidden");
      this.set({
        incoming: offer,
        sentDigits: "",
        callContact: null,
        callFrom: null,
        call: offerToCall(offer, this.port.now()),
        now: this.port.now(),
      });
      return;
    }
    if (offer.status !== "accepted") this.withdraw(offer.call_id);
  }

  private withdraw(callId: string): void {
    const patch: Partial<PhoneState> = {};
    if (this.s.incoming?.call_id === callId) patch.incoming = null;
    const call = this.s.call;
    if (call && call.id === callId && call.direction === "in" && call.status === "ringing") patch.call = null;
    if (Object.keys(patch).length) this.set(patch);
  }

  private clearOfferTimer(): void {
    if (this.offerTimer) clearTimeout(this.offerTimer);
    this.offerTimer = null;
    this.offerTimerFor = "";
  }

  private syncOfferExpiry(): void {
    const offer = this.s.incoming;
    const key = offer && !this.s.answering ? `${offer.call_id}|${offer.expires_at}` : "";
    if (key === this.offerTimerFor) return;
    this.clearOfferTimer();
    if (!offer || !key) return;
    this.offerTimerFor = key;
    const wait = Math.max(0, Date.parse(offer.expires_at) + OFFER_WITHDRAW_MS - this.port.now());
    this.offerTimer = setTimeout(() => {
      this.offerTimer = null;
      this.offerTimerFor = "";
      this.withdraw(offer.call_id);
    }, wait);
  }

  answer = async (): Promise<void> => {
    const offer = this.s.incoming;
    const client = this.client;
    if (!offer || !client || this.s.answering || !this.inputs) return;
    this.set({ answering: true });
    try {
      let got: { call: PhoneCall; room: string } | null = null;
      for (let i = 1; !got; i++) {
        try {
          got = await client.answer(offer.call_id, this.inputs.mine);
        } catch (e) {
          if (i < ANSWER_TRIES && e instanceof PhoneApiError && e.code === "bridge_not_ready") {
            await new Promise((ok) => setTimeout(ok, ANSWER_RETRY_MS));
            continue;
          }
          throw e;
        }
      }
      this.set({ incoming: null, call: got.call, now: this.port.now() });
      this.port.log("info", "phone.answered", "");
      this.joinRoom(got.room);
    } catch (e) {
      const issue = classifyRefusal(e);
      this.port.log(issue.kind === "other" ? "warn" : "info", "phone.answer_refused", issue.code);
      this.withdraw(offer.call_id);
      if (!QUIET_ANSWER_CODES.has(issue.code)) this.set({ issue });
    } finally {
      this.set({ answering: false });
    }
  };

  decline = async (): Promise<void> => {
    const offer = this.s.incoming;
    if (!offer) return;
    this.withdraw(offer.call_id);
    this.port.log("info", "phone.decline", "");
    const client = this.client;
    if (client)
      await client.reject(offer.call_id).catch((e) => this.port.log("warn", "phone.decline_failed", failureText(e)));
  };

  // ---- tones ---------------------------------------------------------------------------

  private setTone(kind: ToneKind | null): void {
    if (kind === this.toneKind) return;
    this.toneStop?.();
    this.toneStop = null;
    this.toneKind = kind;
    if (kind) this.toneStop = this.port.tone(kind);
  }

  private syncTone(): void {
    const call = this.s.call;
    let kind: ToneKind | null = null;
    if (this.view.ringingIn && !this.s.answering) kind = "ring";
    else if (call && !this.view.ringingIn && PRE_ANSWER.has(call.status)) kind = "ringback";
    this.setTone(kind);
  }

  // ---- keeping the watches in step ---------------------------------------------------

  private syncing = false;

  private sync(): void {
    if (this.syncing) return;
    this.syncing = true;
    try {
      this.syncCall();
      this.syncRec();
      this.syncOffers();
      this.syncOfferExpiry();
      this.syncTariff();
      this.syncMic();
      this.syncTone();
    } finally {
      this.syncing = false;
    }
    this.view = this.derive();
  }

  /** The user whose caller-number choice is loaded (tests). */
  get storedFor(): string | null {
    return this.fromUser;
  }
}
