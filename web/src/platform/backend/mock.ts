// The demo back end: the same methods as the hosted one, answered from local
// demo data, for development builds without a back end and for pages opened
// outside the application. Query switches of the page's address pick states
// (voices=0, signed=1, mfa=1, meetings=0, tourseen, onlyMe, tourmark, event, venue).
import { parseAuthCallback, SIGNIN_LINK_STALE, TOKEN_LINK_REFUSED } from "./authCallback";
import { PendingSignIn, vaultKv, type Kv } from "./kv";
import { EVENTS_BASE_DEFAULT, eventLink, newRoomId, roomsBase, webAppBase } from "./links";
import type {
  BackendUser,
  BrowserRoom,
  CatalogVoice,
  EventLink,
  GenericPick,
  GenericVoice,
  LiveRoom,
  Meeting,
  PreparedVoice,
  Profile,
  RegisteredRoom,
  RoomMember,
  SpeakerFilter,
  Voice,
  VoiceSample,
} from "./records";
import { EMPTY_BROWSER_ROOM } from "./records";
import { nowSeconds } from "./sessionCap";
import { listenerSet } from "../store";
import type { NewRoom } from "./supabase";
import { webBase } from "./webApi";

export const DEMO_EMAIL = "demo@velmora.test";
/** The demo session's token; the native side runs the engine without a server for it. */
export const DEMO_TOKEN = "stub-value";
export const MOCK_USER_KEY = "mock-user";
/** When the demo session began (milliseconds): its upcoming meetings are timed from it. */
export const MOCK_SESSION_KEY = "mock-session-from";

const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
const query = () => new URLSearchParams(typeof location === "undefined" ? "" : location.search);

function demoUser(email: string): BackendUser {
  return { id: "demo-user", email, accessToken: DEMO_TOKEN, name: "", avatarUrl: "" };
}

function demoVoices(): Voice[] {
  return [
    {
      id: "demo-voice-1",
      name: "Minha voz (demo)",
      providerVoiceId: "vt_demo" + "1".padStart(28, "0"),
      kind: "cloned",
      createdAt: "2026-10-01T10:00:00.000Z",
      isActive: true,
    },
    {
      id: "demo-voice-2",
      name: "Voz calma (demo)",
      providerVoiceId: "vt_demo" + "2".padStart(28, "0"),
      kind: "cloned",
      createdAt: "2026-10-05T10:00:00.000Z",
      isActive: false,
    },
  ];
}

/**
 * "Only my voice" as the demo offers it: "on", "off" (enrolled), "down"
 * (enrolled and off, and switching fails), "stuck" (enrolled and on, and
 * switching fails), "new" (not enrolled, also the default) or "0" (the web
 * application offers no filter).
 */
function onlyMeFromQuery(v: string | null): SpeakerFilter | null {
  if (v === "on" || v === "stuck") return { shown: true, on: true, enrolled: true, mode: "drop" };
  if (v === "off" || v === "down") return { shown: true, on: false, enrolled: true, mode: "off" };
  if (v === "0") return null;
  return { shown: true, on: false, enrolled: false, mode: "off" };
}

/** Local midnight of today plus `days`, at hh:mm. */
function at(days: number, hh: number, mm: number, now = new Date()): number {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, hh, mm, 0, 0);
  return d.getTime();
}

const DEMO_MEETING_IDS = [
  "abc-defg-hij",
  "kmn-opqr-stu",
  "vwx-yzab-cde",
  "fgh-ijkl-mno",
  "pqr-stuv-wxy",
  "zab-cdef-ghi",
  "jkl-mnop-qrs",
  "tuv-wxyz-abc",
] as const;
const demoId = (i: number): string => DEMO_MEETING_IDS[i % DEMO_MEETING_IDS.length] ?? "abc-defg-hij";
/** A demo room's page on the rooms site this page has; none without one. */
const roomPage = (id: string): string => {
  const base = roomsBase();
  return base ? `${base}/${id}` : "";
};

/**
 * The demo's two upcoming meetings, timed from the demo session's start: one a
 * few minutes on (its reminder and the "meeting soon" card), one a day on.
 * Meetings of their own, beside the calendar's rows and shown among them.
 */
export function demoUpcoming(from: number): Meeting[] {
  const m = (id: string, startsAt: number, durationMin: number, title: string): Meeting => ({
    id,
    title,
    startsAt,
    durationMin,
    visibility: "private",
    status: "scheduled",
    url: roomPage(id),
  });
  return [
    m("dmo-upcm-one", from + 270_000, 30, "Sincronização do time"),
    m("dmo-upcm-two", from + 26 * 3_600_000, 45, "Conversa com fornecedor"),
  ];
}

export function demoMeetings(now = Date.now()): Meeting[] {
  const d = new Date(now);
  const five = Math.floor(now / 300_000) * 300_000 - 300_000;
  const rows: [number, number, Meeting["status"], Meeting["visibility"], string][] = [
    [at(0, 10, 0, d), 30, "scheduled", "private", "Alinhamento semanal"],
    [at(0, 14, 0, d), 60, "live", "private", "Revisão do projeto"],
    [at(0, 14, 30, d), 45, "scheduled", "public", "Apresentação aberta"],
    [at(1, 9, 0, d), 30, "scheduled", "private", "Conversa com cliente"],
    [at(3, 16, 0, d), 90, "scheduled", "private", "Planejamento do trimestre"],
    [at(-2, 11, 0, d), 60, "ended", "private", "Entrevista"],
    [five, 15, "live", "private", "Conversa rápida"],
    [at(1, 23, 45, d), 30, "scheduled", "private", "Chamada com Tóquio"],
  ];
  return rows.map(([startsAt, durationMin, status, visibility, title], i) => ({
    id: demoId(i),
    title,
    startsAt,
    durationMin,
    visibility,
    status,
    url: roomPage(demoId(i)),
  }));
}

export class MockBackend {
  readonly mode = "mock" as const;
  user: BackendUser | null = null;
  private readonly changes = listenerSet<[user: BackendUser | null]>();
  voices: Voice[] = query().get("voices") === "0" ? [] : demoVoices();
  pendingEmail = "";
  mfaDone = false;
  tourSeen: boolean | null = query().get("tourseen") === "0" ? false : query().get("tourseen") === "1" ? true : null;
  onlyMe: SpeakerFilter | null = onlyMeFromQuery(query().get("onlyMe"));
  meetings = new Map<string, Meeting>();
  appRooms = new Set<string>();
  knocks = new Map<string, RoomMember[]>();
  private readonly kv: Kv;
  private readonly clock: () => number;
  private readonly pending = new PendingSignIn();
  /** The vault refused the signed-in user: this page keeps it alone. */
  private unstored = false;
  /** When the meetings were first read: the calendar's days count from it. */
  private meetingsFrom: number | null = null;
  /** The session's start when the vault could not keep it (this page's alone). */
  private sessionFrom: number | null = null;

  constructor(kv: Kv = vaultKv, clock: () => number = Date.now) {
    this.kv = kv;
    this.clock = clock;
  }

  private emit(): void {
    this.changes.emit(this.user);
  }

  // The vault holds the one demo session of every window: the user is written
  // there before anyone hears of the sign-in, so a window that reads it then
  // finds it.
  private async signIn(email: string): Promise<void> {
    this.user = demoUser(email || DEMO_EMAIL);
    this.unstored = false;
    // A new session's meetings begin anew; the vault keeps its start for every window and run.
    this.sessionFrom = this.clock();
    await this.kv.set(MOCK_SESSION_KEY, String(this.sessionFrom)).catch(() => {});
    await this.kv.set(MOCK_USER_KEY, JSON.stringify(this.user)).catch(() => {
      this.unstored = true;
    });
    this.pending.end();
    this.emit();
  }

  /**
   * The user as the vault has it, so that a sign-out or sign-in in another
   * window shows here at the next read; this page's own user only when the
   * vault could not keep or give it.
   */
  async getUser(): Promise<BackendUser | null> {
    if (this.unstored && this.user) return this.user;
    let raw: string | null;
    try {
      raw = await this.kv.get(MOCK_USER_KEY);
    } catch {
      raw = null;
      if (this.user) return this.user;
    }
    this.user = null;
    try {
      const u = raw ? (JSON.parse(raw) as BackendUser) : null;
      if (u && typeof u.id === "string")
        this.user = { ...demoUser(typeof u.email === "string" ? u.email : DEMO_EMAIL), ...u };
    } catch {
      /* no stored demo user */
    }
    if (this.user) return this.user;
    return query().get("signed") === "1" ? demoUser(DEMO_EMAIL) : null;
  }

  renewSession(): Promise<BackendUser | null> {
    return this.getUser();
  }

  onChange(callback: (u: BackendUser | null) => void): () => void {
    return this.changes.add(callback);
  }

  async beginSignIn(): Promise<void> {
    this.pending.begin(nowSeconds(this.clock()));
  }

  async signInWithPassword(email: string): Promise<void> {
    await this.signIn(email);
  }

  async signInWithMagicLink(email: string): Promise<void> {
    this.pendingEmail = email || DEMO_EMAIL;
    await this.beginSignIn();
  }

  async verifyEmailCode(email: string, code: string): Promise<void> {
    if (!/^\d{6,10}$/.test(code) || /^0+$/.test(code)) throw new Error("Token has expired or is invalid");
    await this.signIn(email || this.pendingEmail || DEMO_EMAIL);
  }

  async mfaPending(): Promise<boolean> {
    return !this.mfaDone && query().get("mfa") === "1";
  }

  async verifyMfa(code: string): Promise<void> {
    if (!/^\d{6}$/.test(code) || /^0+$/.test(code)) throw new Error("Invalid TOTP code entered");
    this.mfaDone = true;
    this.emit();
  }

  async signInWithGoogleUrl(): Promise<string> {
    await this.signIn(DEMO_EMAIL);
    return "";
  }

  /** As the hosted back end: only a sign-in started here takes a callback link. */
  async handleAuthCallback(link: string): Promise<boolean> {
    const cb = parseAuthCallback(link);
    if (cb.kind === "ignore") return false;
    if (!this.pending.isPending(nowSeconds(this.clock()))) {
      if (await this.getUser()) return false;
      console.log("[auth] link de retorno sem login pendente: recusado");
      throw new Error(SIGNIN_LINK_STALE);
    }
    if (cb.kind === "error") throw new Error(cb.error);
    if (cb.kind === "tokens") throw new Error(TOKEN_LINK_REFUSED);
    // The flow started here names the account: the one whose address was typed.
    await this.signIn(this.pendingEmail || DEMO_EMAIL);
    return true;
  }

  async signOut(): Promise<void> {
    this.user = null;
    this.unstored = false;
    await this.kv.remove(MOCK_USER_KEY).catch(() => {});
    await this.kv.remove(MOCK_SESSION_KEY).catch(() => {});
    this.sessionFrom = null;
    this.pending.end();
    this.emit();
  }

  async getProfile(): Promise<Profile | null> {
    const u = await this.getUser();
    if (!u) return null;
    return { id: u.id, displayName: "Ana Demo", email: u.email, uiLocale: null, speakLang: null, listenLang: null };
  }

  async islandTourSeen(): Promise<boolean | null> {
    return this.tourSeen;
  }

  async markIslandTourSeen(): Promise<boolean> {
    if (query().get("tourmark") === "fail") return false;
    this.tourSeen = true;
    return true;
  }

  async listVoices(): Promise<Voice[]> {
    return this.voices.map((v) => ({ ...v }));
  }

  async setActiveVoice(id: string): Promise<void> {
    this.voices = this.voices.map((v) => ({ ...v, isActive: v.id === id }));
  }

  async renameVoice(id: string, name: string): Promise<void> {
    this.voices = this.voices.map((v) => (v.id === id ? { ...v, name } : v));
  }

  async deleteVoice(id: string): Promise<void> {
    this.voices = this.voices.filter((v) => v.id !== id);
  }

  async voiceCatalog(_webUrl: string, lang: string): Promise<CatalogVoice[]> {
    if (lang === "pt") {
      const rows: [string, string, string, string][] = [
        ["vt-pt-f-01", "Beatriz", "BR", "São Paulo"],
        ["vt-pt-m-01", "Rafael", "BR", "Rio de Janeiro"],
        ["vt-pt-f-02", "Luana", "BR", "Salvador"],
        ["vt-pt-m-02", "Thiago", "BR", "Belo Horizonte"],
        ["vt-pt-f-09", "Inês", "PT", "Lisboa"],
      ];
      return rows.map(([key, name, country, region]) => ({
        key,
        name,
        gender: key.includes("-f-") ? "female" : "male",
        sampleUrl: null,
        country,
        region,
      }));
    }
    return [
      { key: `vt-${lang}-f-01`, name: "Emma", gender: "female", sampleUrl: null },
      { key: `vt-${lang}-m-01`, name: "Noah", gender: "male", sampleUrl: null },
    ];
  }

  async voiceSample(): Promise<string | null> {
    await sleep(700);
    return null;
  }

  async voiceRecordingUrl(): Promise<string | null> {
    return null;
  }

  async listGenericPicks(): Promise<GenericPick[]> {
    return [
      { gender: "m", providerVoiceId: "vt-pt-m-01", position: 1 },
      { gender: "f", providerVoiceId: "vt-pt-f-01", position: 1 },
    ];
  }

  async listGenericCatalog(): Promise<GenericVoice[]> {
    const g = (providerVoiceId: string, name: string, gender: string, accent: string): GenericVoice => ({
      providerVoiceId,
      name,
      gender,
      accent,
      previewUrl: "",
    });
    return [
      g("vt-en-m-01", "James", "male", "US"),
      g("vt-en-m-02", "Ethan", "male", "US"),
      g("vt-pt-m-01", "Rafael", "male", "Rio de Janeiro"),
      g("vt-pt-m-02", "Thiago", "male", "Belo Horizonte"),
      g("vt-en-f-01", "Olivia", "female", "US"),
      g("vt-pt-f-01", "Beatriz", "female", "São Paulo"),
      g("vt-pt-f-02", "Luana", "female", "Salvador"),
      g("vt-sv-f-01", "Astrid", "female", "Estocolmo"),
    ];
  }

  async chooseGenericVoice(voice: GenericVoice): Promise<void> {
    const same = this.voices.find((v) => v.providerVoiceId === voice.providerVoiceId);
    this.voices = this.voices.map((v) => ({ ...v, isActive: v === same }));
    if (!same) {
      this.voices.unshift({
        id: `g-${voice.providerVoiceId}`,
        name: voice.name,
        providerVoiceId: voice.providerVoiceId,
        kind: "generic",
        createdAt: new Date().toISOString(),
        isActive: true,
      });
    }
  }

  async listPods(): Promise<{ url: string; region: string; active: boolean }[]> {
    return [{ url: "ws://127.0.0.1:8010", region: "local", active: true }];
  }

  async prepareVoice(_webUrl: string, sample: VoiceSample): Promise<PreparedVoice | null> {
    await sleep(500);
    return {
      recordingId: `mock-rec-${Date.now()}`,
      cleaned: true,
      quality: null,
      qualityAfter: null,
      afterUrl: URL.createObjectURL(sample.blob),
    };
  }

  async discardRecording(): Promise<void> {}

  async speakerProfile(): Promise<SpeakerFilter | null> {
    return this.onlyMe;
  }

  async setSpeakerFilter(_webUrl: string, _device: string, on: boolean): Promise<SpeakerFilter | null> {
    if (!this.onlyMe) return null;
    const mode = query().get("onlyMe");
    if (mode === "down" || mode === "stuck") {
      // The web application takes a moment to refuse.
      await sleep(400);
      return null;
    }
    const enrolled = this.onlyMe.enrolled;
    this.onlyMe = { shown: true, on: on && enrolled, enrolled, mode: on && enrolled ? "drop" : "off" };
    return this.onlyMe;
  }

  async enrollSpeaker(_webUrl: string, sample: VoiceSample): Promise<"ok"> {
    await sleep(600);
    if (this.onlyMe) {
      const on = sample.filterOn === true;
      this.onlyMe = { shown: true, on, enrolled: true, mode: on ? "drop" : "off" };
    }
    return "ok";
  }

  async cloneVoice(
    _webUrl: string,
    sample: VoiceSample,
    onStage?: (stage: "upload" | "clone") => void,
  ): Promise<Voice> {
    if (!sample.recordingId) {
      onStage?.("upload");
      await sleep(400);
    }
    onStage?.("clone");
    await sleep(600);
    const rand = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => (b % 36).toString(36)).join("");
    const voice: Voice = {
      id: `v-${Date.now()}`,
      name: sample.name ?? "",
      providerVoiceId: `mock-${rand}`,
      kind: "cloned",
      createdAt: new Date().toISOString(),
      isActive: this.voices.length === 0,
    };
    this.voices.unshift(voice);
    return { ...voice };
  }

  async sendPresence(): Promise<void> {}

  async browserRoom(): Promise<BrowserRoom> {
    return { ...EMPTY_BROWSER_ROOM };
  }

  async listMeetingsRange(_webUrl: string, from: Date | number, to: Date | number): Promise<Meeting[]> {
    const f = new Date(from).getTime();
    const t = new Date(to).getTime();
    this.meetingsFrom ??= this.clock();
    return [...demoMeetings(this.meetingsFrom), ...demoUpcoming(await this.sessionStart())]
      .filter((m) => f <= m.startsAt && m.startsAt < t)
      .sort((a, b) => a.startsAt - b.startsAt);
  }

  async listUpcomingMeetings(): Promise<Meeting[]> {
    // meetings=0: a calendar with nothing coming up (no reminder, no "meeting soon" card).
    if (query().get("meetings") === "0") return [];
    // Timed from the session's start, which the vault keeps: timed from each
    // read, or each start of the application, every read was a new meeting a few
    // minutes ahead, and each one a new reminder.
    return demoUpcoming(await this.sessionStart());
  }

  /** When the demo session began: the vault's word, else the first time this page asked. */
  private async sessionStart(): Promise<number> {
    const stored = Number(await this.kv.get(MOCK_SESSION_KEY).catch(() => null));
    if (Number.isFinite(stored) && stored > 0) return stored;
    this.sessionFrom ??= this.clock();
    return this.sessionFrom;
  }

  async listLiveRooms(): Promise<LiveRoom[]> {
    const id = demoId(1);
    return [
      {
        id,
        title: "Revisão do projeto",
        ownerName: "Marina Costa",
        visibility: "private",
        role: "org",
        participants: 3,
        url: roomPage(id),
      },
    ];
  }

  async createMeeting(_webUrl: string, input: { title?: string; visibility: "public" | "private" }): Promise<Meeting> {
    await sleep(350);
    const id = newRoomId();
    const m: Meeting = {
      id,
      title: (input.title ?? "").trim().slice(0, 120),
      startsAt: Date.now(),
      durationMin: 60,
      visibility: input.visibility,
      status: "scheduled",
      url: roomPage(id),
    };
    this.meetings.set(id, m);
    return { ...m };
  }

  async updateMeeting(_webUrl: string, id: string, patch: Partial<Meeting>): Promise<Meeting> {
    const old: Meeting = this.meetings.get(id) ?? {
      id,
      title: "",
      startsAt: Date.now(),
      durationMin: 60,
      visibility: "private",
      status: "scheduled",
      url: roomPage(id),
    };
    const m: Meeting = { ...old, ...patch, id, title: (patch.title ?? old.title).trim().slice(0, 120) };
    this.meetings.set(id, m);
    return { ...m };
  }

  async listEvents(): Promise<EventLink[]> {
    const state = query().get("event");
    if (state !== "preparing" && state !== "waiting" && state !== "live") return [];
    return [
      {
        slug: "cupula-saude",
        name: "Cúpula da Saúde",
        state,
        createdAt: new Date().toISOString(),
        url: eventLink(EVENTS_BASE_DEFAULT, "cupula-saude"),
      },
    ];
  }

  async registerRoom(_webUrl: string, room: NewRoom): Promise<RegisteredRoom> {
    if (room.venue === "app") this.appRooms.add(room.id);
    return {
      id: room.id,
      visibility: room.visibility,
      active: room.active ?? true,
      url: eventLink(EVENTS_BASE_DEFAULT, room.id),
      event: null,
    };
  }

  async roomVenue(_webUrl: string, id: string): Promise<"video" | "app" | "phone" | null> {
    if (this.appRooms.has(id)) return "app";
    return query().get("venue") === "video" ? "video" : "app";
  }

  async webHandoffUrl(webUrl: string, next: string, target?: string): Promise<string> {
    const path = next.startsWith("/") ? next : `/${next}`;
    // The sites this page has: a page opened in a browser has the built-in ones; in the application,
    // a build without the address has none to hand over.
    const base = target === "rooms" ? roomsBase() : webBase(webUrl) || webAppBase();
    if (!base) throw new Error(target === "rooms" ? "VELMORA_ROOMS_URL not set" : "VELMORA_WEB_URL not set");
    return base + path;
  }

  watchPhoneCall(): () => void {
    return () => {};
  }

  watchPhoneOffers(): () => void {
    return () => {};
  }

  async listRoomMembers(_webUrl: string, room: string): Promise<RoomMember[]> {
    if (!this.knocks.has(room)) {
      this.knocks.set(room, [
        {
          userId: "demo-guest",
          name: "Paulo Lima",
          email: "paulo@velmora.test",
          status: "pending",
          createdAt: new Date().toISOString(),
        },
      ]);
    }
    return this.knocks.get(room)!.map((m) => ({ ...m }));
  }

  async decideRoomMember(_webUrl: string, room: string, user: string, action: "approve" | "deny"): Promise<void> {
    const list = this.knocks.get(room) ?? [];
    this.knocks.set(
      room,
      list.map((m) => (m.userId === user ? { ...m, status: action === "approve" ? "approved" : "denied" } : m)),
    );
  }
}
