// Readers that turn rows and replies of the back end and the web application
// into the records the views use. Every reader is lenient: a missing or odd
// field reads as empty, and entries that cannot be used are dropped.
import { str } from "./webApi";

type Row = Record<string, unknown>;
const obj = (v: unknown): Row => (v && typeof v === "object" && !Array.isArray(v) ? (v as Row) : {});
const list = (v: unknown): Row[] => (Array.isArray(v) ? v.map(obj) : []);
const trimmed = (v: unknown) => str(v).trim();
const httpUrl = (v: unknown) => /^https?:\/\//.test(str(v));

// ---- voices -------------------------------------------------------------

export interface BackendUser {
  id: string;
  email: string;
  accessToken: string;
  name: string;
  avatarUrl: string;
}

export interface Profile {
  id: string;
  displayName: string;
  email: string;
  uiLocale: string | null;
  speakLang: string | null;
  listenLang: string | null;
}

export interface Voice {
  id: string;
  name: string;
  providerVoiceId: string;
  kind: "cloned" | "generic";
  createdAt: string;
  isActive: boolean;
}

export interface GenericPick {
  gender: "m" | "f";
  providerVoiceId: string;
  position: number;
}

export interface GenericVoice {
  providerVoiceId: string;
  name: string;
  gender: string;
  accent: string;
  previewUrl: string;
}

export interface CatalogVoice {
  key: string;
  name: string;
  gender: "male" | "female" | "other" | null;
  sampleUrl: string | null;
  country?: string;
  region?: string;
}

export type VoiceChoice = "own" | "auto" | "male" | "female" | `bank:${string}`;

export interface SpeakerFilter {
  shown: boolean;
  on: boolean;
  enrolled: boolean;
  mode: "log" | "drop" | "off";
}

export interface PreparedVoice {
  recordingId: string;
  cleaned: boolean;
  quality: unknown;
  qualityAfter: unknown;
  afterUrl: string | null;
}

/** Maps a signed-in session's user to the views' user, or null. */
export function toBackendUser(
  session: { access_token?: string; user?: unknown } | null | undefined,
): BackendUser | null {
  if (!session?.user) return null;
  const user = obj(session.user);
  const meta = obj(user.user_metadata);
  const name = [meta.full_name, meta.name, meta.display_name].map(trimmed).find((v) => v !== "") ?? "";
  const avatar = [meta.avatar_url, meta.picture].map(trimmed).find((v) => v !== "") ?? "";
  return {
    id: str(user.id),
    email: str(user.email),
    accessToken: str(session.access_token),
    name: name.slice(0, 80),
    avatarUrl: avatar.startsWith("https://") ? avatar : "",
  };
}

export function toProfile(row: Row | null, user: { id: string; email: string }): Profile {
  if (!row)
    return {
      id: user.id,
      displayName: user.email,
      email: user.email,
      uiLocale: null,
      speakLang: null,
      listenLang: null,
    };
  const nul = (v: unknown) => (typeof v === "string" ? v : null);
  return {
    id: str(row.id) || user.id,
    displayName: str(row.display_name) || user.email,
    email: user.email,
    uiLocale: nul(row.ui_locale),
    speakLang: nul(row.speak_lang),
    listenLang: nul(row.listen_lang),
  };
}

export function toVoice(row: Row): Voice | null {
  let providerVoiceId: string;
  let kind: Voice["kind"];
  if ("provider_voice_id" in row) {
    providerVoiceId = trimmed(row.provider_voice_id);
    kind = row.kind === "generic" ? "generic" : "cloned";
  } else {
    const provider = str(row.provider);
    if (provider !== "" && provider !== "velmora") return null;
    providerVoiceId = trimmed(row.voice_id);
    kind = "cloned";
  }
  if (!providerVoiceId) return null;
  return {
    id: str(row.id),
    name: str(row.name),
    providerVoiceId,
    kind,
    createdAt: str(row.created_at),
    isActive: row.is_active === true,
  };
}

export const toVoices = (rows: unknown): Voice[] =>
  list(rows)
    .map(toVoice)
    .filter((v): v is Voice => v !== null);

export function toGenericPick(row: Row): GenericPick | null {
  const g = str(row.gender);
  const gender = g === "male" || g === "m" ? "m" : g === "female" || g === "f" ? "f" : null;
  if (!gender) return null;
  const providerVoiceId = trimmed(row.voice_id) || trimmed(row.provider_voice_id);
  if (!providerVoiceId) return null;
  const raw = row.rank ?? row.position ?? 1;
  const position = typeof raw === "number" && Number.isFinite(raw) ? raw : 1;
  return { gender, providerVoiceId, position };
}

export const toGenericPicks = (rows: unknown): GenericPick[] =>
  list(rows)
    .map(toGenericPick)
    .filter((v): v is GenericPick => v !== null);

/** Per gender, male then female: those with a preview first (order kept otherwise), at most 4 each. */
export function pickGenericCatalog(catalog: unknown): GenericVoice[] {
  const entries = list(catalog).map((e) => ({
    providerVoiceId: str(e.voiceId),
    name: str(e.name),
    gender: str(e.gender),
    accent: str(e.accent),
    previewUrl: str(e.previewUrl),
  }));
  const side = (g: string) => {
    const of = entries.filter((e) => e.gender === g);
    return [...of.filter((e) => e.previewUrl), ...of.filter((e) => !e.previewUrl)].slice(0, 4);
  };
  return [...side("male"), ...side("female")];
}

const CATALOG_KEY = /^[A-Za-z0-9_.:-]{1,100}$/;

export function toCatalogVoice(e: Row): CatalogVoice | null {
  const key = str(e.key);
  const name = trimmed(e.name);
  if (!CATALOG_KEY.test(key) || !name || name.length > 80) return null;
  const g = e.gender;
  const v: CatalogVoice = {
    key,
    name,
    gender: g === "male" || g === "female" || g === "other" ? g : null,
    sampleUrl: str(e.sampleUrl).startsWith("https://") ? str(e.sampleUrl) : null,
  };
  const country = str(e.country);
  if (/^[A-Za-z]{2}$/.test(country)) v.country = country.toUpperCase();
  const region = trimmed(e.region);
  if (region && region.length <= 60) v.region = region;
  return v;
}

export const toCatalog = (rows: unknown): CatalogVoice[] =>
  list(rows)
    .map(toCatalogVoice)
    .filter((v): v is CatalogVoice => v !== null);

const VOICE_ID = /^[A-Za-z0-9_.:-]{1,100}$/;

export function readVoiceChoice(v: unknown): VoiceChoice | null {
  if (v === "own" || v === "auto" || v === "male" || v === "female") return v;
  if (typeof v === "string" && v.startsWith("bank:") && VOICE_ID.test(v.slice(5))) return v as VoiceChoice;
  return null;
}

export function toSpeakerFilter(v: unknown): SpeakerFilter | null {
  const r = obj(v);
  if (typeof r.shown !== "boolean" || typeof r.on !== "boolean") return null;
  const mode = r.mode === "log" || r.mode === "drop" ? r.mode : "off";
  return { shown: r.shown, on: r.on, enrolled: r.enrolled === true, mode };
}

export function toPreparedVoice(v: Row): PreparedVoice | null {
  if (!str(v.recordingId)) return null;
  const opt = (x: unknown) => (x === undefined ? null : x);
  return {
    recordingId: str(v.recordingId),
    cleaned: v.cleaned === true,
    quality: opt(v.quality),
    qualityAfter: opt(v.qualityAfter),
    afterUrl: typeof v.afterUrl === "string" ? v.afterUrl : null,
  };
}

// ---- camera avatars ---------------------------------------------------------

export const VARIATIONS = ["a1", "a2", "a3", "v1", "v2", "v3"] as const;
export const VIDEO_TYPES = [
  "talk-neutral",
  "talk-agree",
  "idle-aside",
  "idle-monitor",
  "talk-explain",
  "talk-question",
] as const;

export interface FacePrefs {
  source: "camera" | "own_avatar" | "bank_avatar";
  avatarId: string | null;
  variation: string | null;
  videoTypes: string[] | null;
}

export function toFacePrefs(v: Row): FacePrefs | null {
  if (v.available === false) return null;
  const source = v.source === "own_avatar" || v.source === "bank_avatar" ? v.source : "camera";
  const variation = (VARIATIONS as readonly string[]).includes(str(v.variation)) ? str(v.variation) : null;
  const types = Array.isArray(v.video_types)
    ? (VIDEO_TYPES as readonly string[]).filter((t) => (v.video_types as unknown[]).includes(t))
    : [];
  return { source, avatarId: str(v.avatar_id) || null, variation, videoTypes: types.length ? types : null };
}

export function writeFacePrefs(p: FacePrefs): Row {
  if (!p.avatarId) return { source: "camera" };
  return { source: "bank_avatar", avatar_id: p.avatarId, variation: p.variation, video_types: p.videoTypes };
}

export interface AvatarVariation {
  id: string;
  photo: string;
  videos: Record<string, string | null>;
}
export interface BankAvatar {
  id: string;
  name: string;
  gender: "male" | "female" | null;
  voices: Record<string, string>;
  ageBand: "25-35" | "36-50" | "51-65";
  status: "ready";
  variations: AvatarVariation[];
}
export interface AvatarBank {
  available: boolean;
  allowed: boolean;
  bank: BankAvatar[];
}

const VOICE_LANG = /^[a-z]{2,3}(-[a-z0-9]{2,8})?$/;

export function toAvatarBank(v: Row): AvatarBank {
  if (v.available !== true) return { available: false, allowed: false, bank: [] };
  const bank: BankAvatar[] = [];
  for (const a of list(v.bank)) {
    const id = str(a.id);
    if (!id) continue;
    const voicesSrc = obj(a.suggested_voices && typeof a.suggested_voices === "object" ? a.suggested_voices : a.voices);
    const voices: Record<string, string> = {};
    for (const [k, val] of Object.entries(voicesSrc)) {
      const key = k.toLowerCase();
      if (VOICE_LANG.test(key) && str(val)) voices[key] = str(val);
    }
    const poster = str(a.poster_url);
    const variations: AvatarVariation[] = [];
    for (const vr of list(a.variations)) {
      const code = str(vr.id) || str(vr.code);
      if (!(VARIATIONS as readonly string[]).includes(code)) continue;
      const types = Array.isArray(vr.video_types) ? (vr.video_types as unknown[]) : [];
      const previews = obj(vr.preview_urls);
      const videos: Record<string, string | null> = {};
      for (const t of VIDEO_TYPES) if (types.includes(t)) videos[t] = str(previews[t]) || null;
      if (!("talk-neutral" in videos)) continue;
      variations.push({ id: code, photo: str(vr.photo_url) || poster, videos });
    }
    if (!variations.length)
      variations.push({ id: "a1", photo: poster, videos: { "talk-neutral": str(a.preview_url) || null } });
    const band = str(a.age_band);
    bank.push({
      id,
      name: str(a.name) || "Avatar",
      gender: a.gender === "male" || a.gender === "female" ? a.gender : null,
      voices,
      ageBand: band === "36-50" || band === "51-65" ? band : "25-35",
      status: "ready",
      variations,
    });
  }
  return { available: true, allowed: v.allowed === true, bank };
}

export type FaceLoop =
  { ok: true; url: string; bytes: number | null; frames: number; fps: number } | { ok: false; code: string };

export function toFaceLoop(status: number, v: Row): FaceLoop {
  if (status === 200) {
    if (!str(v.frames_url)) return { ok: false, code: "failed" };
    const bytes = typeof v.bytes === "number" && v.bytes > 0 ? v.bytes : null;
    const frames = typeof v.frames === "number" ? v.frames : 0;
    const fps = typeof v.fps === "number" && v.fps >= 1 && v.fps <= 60 ? Math.round(v.fps) : 25;
    return { ok: true, url: str(v.frames_url), bytes, frames, fps };
  }
  const codes: Record<number, string> = {
    403: "face_not_allowed",
    404: "avatar_not_found",
    409: "loop_missing",
    503: "unavailable",
  };
  return { ok: false, code: codes[status] ?? "failed" };
}

// ---- rooms and meetings ---------------------------------------------------------

export interface Meeting {
  id: string;
  title: string;
  startsAt: number;
  durationMin: number;
  visibility: "public" | "private";
  status: "scheduled" | "live" | "ended";
  url: string;
  venue?: "video" | "app" | "phone";
}

function meetingFields(e: Row, roomsBase: string): Pick<Meeting, "title" | "visibility" | "status" | "url" | "venue"> {
  const venue = e.venue === "video" || e.venue === "app" || e.venue === "phone" ? e.venue : undefined;
  const status: Meeting["status"] = e.status === "live" || e.status === "ended" ? e.status : "scheduled";
  return {
    title: trimmed(e.title),
    visibility: e.visibility === "public" ? ("public" as const) : ("private" as const),
    status,
    url: httpUrl(e.url) ? str(e.url) : roomsBase ? `${roomsBase}/${str(e.id)}` : "",
    ...(venue ? { venue } : {}),
  };
}

export function toMeetings(reply: Row, roomsBase: string, keepEnded: boolean): Meeting[] {
  const out: Meeting[] = [];
  for (const e of list(reply.meetings)) {
    if (typeof e.id !== "string") continue;
    const startsAt = Date.parse(str(e.starts_at));
    if (!Number.isFinite(startsAt)) continue;
    const m: Meeting = {
      id: e.id,
      startsAt,
      durationMin: typeof e.duration_min === "number" && e.duration_min > 0 ? e.duration_min : 60,
      ...meetingFields(e, roomsBase),
    };
    if (m.status === "ended" && !keepEnded) continue;
    out.push(m);
  }
  return out.sort((a, b) => a.startsAt - b.startsAt);
}

export function toOneMeeting(e: Row, roomsBase: string): Meeting {
  if (typeof e.id !== "string" || !e.id || !httpUrl(e.url)) throw new Error("invalid room reply");
  const startsAt = Date.parse(str(e.starts_at));
  return {
    id: e.id,
    startsAt: Number.isFinite(startsAt) ? startsAt : Date.now(),
    durationMin: typeof e.duration_min === "number" && e.duration_min > 0 ? e.duration_min : 60,
    ...meetingFields(e, roomsBase),
  };
}

export interface LiveRoom {
  id: string;
  title: string;
  ownerName: string;
  visibility: "public" | "private";
  role: "host" | "org" | "guest";
  participants: number;
  url: string;
}

const LIVE_ID = /^[A-Za-z0-9_-]{4,64}$/;

export function toLiveRooms(reply: Row, roomsBase: string): LiveRoom[] {
  const out: LiveRoom[] = [];
  for (const e of list(reply.rooms)) {
    const id = str(e.id);
    if (!LIVE_ID.test(id)) continue;
    const n =
      typeof e.participants === "number" && Number.isFinite(e.participants)
        ? Math.max(0, Math.floor(e.participants))
        : 0;
    if (n <= 0) continue;
    out.push({
      id,
      title: trimmed(e.title),
      ownerName: trimmed(e.owner_name),
      visibility: e.visibility === "public" ? "public" : "private",
      role: e.role === "host" || e.role === "org" ? e.role : "guest",
      participants: n,
      url: httpUrl(e.url) ? str(e.url) : roomsBase ? `${roomsBase}/${id}` : "",
    });
  }
  return out;
}

export interface RoomMember {
  userId: string;
  name: string;
  email: string;
  status: "approved" | "denied" | "pending";
  createdAt: string;
}

export function toMembers(reply: Row): RoomMember[] {
  return list(reply.members)
    .filter((m) => str(m.user_id))
    .map((m) => ({
      userId: str(m.user_id),
      name: str(m.name),
      email: str(m.email),
      status: m.status === "approved" || m.status === "denied" ? m.status : "pending",
      createdAt: str(m.created_at),
    }));
}

export interface EventLink {
  slug: string;
  url: string;
  name: string;
  state: "preparing" | "waiting" | "live" | "ended";
  createdAt: string;
}

export function toEvents(reply: Row): EventLink[] {
  return list(reply.events)
    .filter((e) => str(e.slug) && str(e.url))
    .map((e): EventLink => ({
      slug: str(e.slug),
      url: str(e.url),
      name: str(e.name),
      state: e.state === "preparing" || e.state === "waiting" || e.state === "live" ? e.state : ("ended" as const),
      createdAt: str(e.created_at),
    }))
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

export interface RegisteredRoom {
  id: string;
  visibility: "public" | "private";
  active: boolean;
  url: string;
  event: { slug: string; url: string } | null;
}

export function toRegisteredRoom(reply: Row, askedId: string): RegisteredRoom {
  const ev = obj(reply.event);
  return {
    id: str(reply.id) || askedId,
    visibility: reply.visibility === "public" ? "public" : "private",
    active: reply.active !== false,
    url: str(reply.url),
    event: str(ev.slug) && str(ev.url) ? { slug: str(ev.slug), url: str(ev.url) } : null,
  };
}

export interface BrowserRoom {
  inRoom: boolean;
  room: string | null;
  title: string | null;
}
export const EMPTY_BROWSER_ROOM: BrowserRoom = { inRoom: false, room: null, title: null };

export function toBrowserRoom(reply: Row): BrowserRoom {
  const room = str(reply.room);
  if (reply.in_room !== true || !/^[a-z]{3}-[a-z]{4}-[a-z]{3}$/.test(room)) return { ...EMPTY_BROWSER_ROOM };
  const title = trimmed(reply.title).slice(0, 80);
  return { inRoom: true, room, title: title || null };
}

export interface Presence {
  version: string;
  room: string | null;
  offline?: true;
}

export function presenceBody(p: Presence): Row {
  const version = (p.version || "0.0.0").slice(0, 32);
  const room = p.room && LIVE_ID.test(p.room) ? p.room : null;
  return p.offline ? { version, room, offline: true } : { version, room };
}

// ---- samples ---------------------------------------------------------

export interface VoiceSample {
  blob: Blob;
  name?: string;
  language?: string;
  durationS: number;
  recordingId?: string;
  source?: string;
  filterOn?: boolean;
}

export function sampleExt(mime: string): string {
  if (mime.includes("mp4")) return "m4a";
  if (mime.includes("ogg")) return "ogg";
  if (mime.includes("wav")) return "wav";
  return "webm";
}

export function storageExt(name: string): string {
  const ext = (name.includes(".") ? name.slice(name.lastIndexOf(".") + 1) : "").toLowerCase().replace(/[^a-z0-9]/g, "");
  return ext || "webm";
}
