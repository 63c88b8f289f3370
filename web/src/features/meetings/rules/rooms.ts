// Rules of rooms: ids, pasted codes and links, where room links point, and how
// the room's roster and caption events fold into what the views show.

import type { TextKey } from "../../../platform/i18n/texts";
import { ENGINE_LANGUAGES } from "../../engine";
import { isObj, parseVoiceState, type VoiceState, VOICE_STATES, type VoiceStateName } from "../../engine";
import { ROOMS_BASE, format343, onMakerDomain } from "../../../platform/sites";

export { eventLink, eventsBase, newRoomId } from "../../../platform/sites";

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const LETTERS = "abcdefghijklmnopqrstuvwxyz";
const ROOM_ID = /^[A-Za-z0-9_-]{4,64}$/;

export function isRoomId(v: unknown): v is string {
  return typeof v === "string" && ROOM_ID.test(v);
}

export function randomRoomId(random: () => number = Math.random): string {
  let letters = "";
  for (let i = 0; i < 10; i++) letters += LETTERS[Math.floor(random() * 26) % 26];
  return format343(letters);
}

const canonicalLanguage = (code: string): string | null =>
  (ENGINE_LANGUAGES as readonly string[]).find((c) => c.toLowerCase() === code) ?? null;

/** Reads a pasted room code, room link or rooms web address. */
export function parseRoomCode(text: unknown): { room: string; hear: string } | null {
  let t = typeof text === "string" ? text.trim() : "";
  if (!t) return null;
  let hear = "";
  const q = t.indexOf("?");
  if (q >= 0) {
    const m = /(?:^|&)hear=([A-Za-z-]+)(?:&|$)/.exec(t.slice(q + 1));
    if (m) hear = canonicalLanguage(m[1]!.toLowerCase()) ?? "";
    t = t.slice(0, q);
  }
  t = t.replace(/\/+$/, "");
  let id: string;
  const link = /^velmora:\/\/sala\//i.exec(t);
  if (link) {
    id = t.slice(link[0].length);
  } else if (/^[A-Za-z]+:\/\//.test(t) || t.includes("/")) {
    const parts = t.split("/").filter((p) => p !== "");
    const s = parts.lastIndexOf("s");
    id = s >= 0 && s + 1 < parts.length ? parts[s + 1]! : (parts[parts.length - 1] ?? "");
  } else {
    id = t;
  }
  return isRoomId(id) ? { room: id, hear } : null;
}

export interface RoomLink {
  room: string;
  hear?: string;
  speak?: string;
  go?: boolean;
  invalid?: boolean;
}

export type RoomLinkAction = "open" | "ignore" | "ask";

/**
 * What a room link does. A link never joins by itself, whatever it carries
 * (go=1 included): it brings the user to the join step with its languages,
 * where one confirmation joins; while another translation runs it asks first.
 */
export function roomLinkAction(link: RoomLink, ctx: { running: boolean; currentRoom: string }): RoomLinkAction {
  if (link.invalid) return "open";
  if (ctx.running) return ctx.currentRoom !== "" && ctx.currentRoom === link.room ? "ignore" : "ask";
  return "open";
}

/** Rooms of the telephone service: "ph_" and a 36-character id of hexadecimal digits and "-". */
export function isPhoneRoom(room: unknown): boolean {
  return typeof room === "string" && /^ph_[0-9a-f-]{36}$/i.test(room);
}

export const ROOM_ERROR_CODES = [
  "room_not_found",
  "room_ended",
  "room_forbidden",
  "room_full",
  "too_many_languages",
  "replaced",
  "room_busy",
  "invalid_room",
  "invalid_language",
] as const;

export function roomErrorKey(code: unknown): TextKey | null {
  return typeof code === "string" && (ROOM_ERROR_CODES as readonly string[]).includes(code)
    ? (`sala.error.${code}` as TextKey)
    : null;
}

export function roomRejoinAllowed(code: unknown): boolean {
  return code === "replaced" || roomErrorKey(code) === null;
}

export function isApprovalWait(text: unknown): boolean {
  return typeof text === "string" && text.startsWith("approval:");
}

export function formatClock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const m = Math.floor(total / 60);
  const s = total % 60;
  return `${m}:${String(s).padStart(2, "0")}`;
}

const trimSlash = (s: string) => s.replace(/\/+$/, "");

export function roomWebLink(configuredBase: string, room: string): string {
  const base = configuredBase.trim();
  if (!base || onMakerDomain(base)) return `${ROOMS_BASE}/${room}`;
  return `${trimSlash(base)}/rooms/${room}`;
}

export function fillInvite(template: string, base: string, room: string): string {
  const link = roomWebLink(base, room);
  return template.replace("{url}", () => link);
}

export function roomsPath(room: string | null | undefined): string {
  return room ? `/${room}` : "/new";
}

export function roomsUrl(path: string): string {
  return ROOMS_BASE + (path.startsWith("/") ? path : `/${path}`);
}

// ---- roster ---------------------------------------------------------------

export interface Participant {
  id: string;
  name: string;
  role: "participant" | "listener";
  speaks: string | null;
  hears: string;
  owner: boolean;
  speaking: boolean;
  muted: boolean;
  agent: boolean;
  voice: VoiceState | null;
}

export interface Roster {
  participants: Participant[];
  langs: string[];
  listeners: number;
}

export const DEFAULT_ROSTER: Readonly<Roster> = Object.freeze({ participants: [], langs: [], listeners: 0 });

function rosterVoice(v: unknown): VoiceState | null {
  if (typeof v !== "string" || !(VOICE_STATES as readonly string[]).includes(v)) return null;
  const state = v as VoiceStateName;
  return { state, progressS: 0, needS: state === "capturing" ? 30 : 0 };
}

export function parseRoster(event: unknown): Roster {
  if (!isObj(event) || event.type !== "roster" || !Array.isArray(event.participants)) {
    return { participants: [], langs: [], listeners: 0 };
  }
  const participants = event.participants
    .filter(isObj)
    .filter((p) => typeof p.participant_id === "string")
    .map((p): Participant => ({
      id: p.participant_id as string,
      name: str(p.display_name),
      role: p.role === "listener" ? "listener" : "participant",
      speaks: typeof p.speaks === "string" ? p.speaks : null,
      hears: str(p.hears),
      owner: p.owner === true,
      speaking: p.speaking === true,
      muted: p.muted === true,
      agent: p.agent === true,
      voice: rosterVoice(p.voice_state),
    }));
  const langs = Array.isArray(event.langs) ? event.langs.filter((l): l is string => typeof l === "string") : [];
  const listeners = typeof event.listeners === "number" && Number.isFinite(event.listeners) ? event.listeners : 0;
  return { participants, langs, listeners };
}

export function applySpeaking(roster: Roster, event: unknown): Roster {
  if (!isObj(event) || event.type !== "speaking" || typeof event.participant_id !== "string") return roster;
  const id = event.participant_id;
  const speaking = event.speaking === true;
  if (!roster.participants.some((p) => p.id === id && p.speaking !== speaking)) return roster;
  return { ...roster, participants: roster.participants.map((p) => (p.id === id ? { ...p, speaking } : p)) };
}

export function applyVoiceState(roster: Roster, event: unknown): Roster {
  const parsed = parseVoiceState(event);
  if (!parsed || !roster.participants.some((p) => p.id === parsed.participant)) return roster;
  return {
    ...roster,
    participants: roster.participants.map((p) => (p.id === parsed.participant ? { ...p, voice: parsed.voice } : p)),
  };
}

export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  const first = Array.from(words[0]!)[0] ?? "";
  const last = words.length > 1 ? (Array.from(words[words.length - 1]!)[0] ?? "") : "";
  return (first + last).toUpperCase();
}

// ---- room captions --------------------------------------------------------

export interface CaptionLineData {
  key: string;
  seq: number | null;
  speaker: string;
  name: string;
  srcLang: string;
  lang: string;
  text: string;
  src: string;
  final: boolean;
  self: boolean;
  at: number;
  tr?: Record<string, string>;
}

export interface RoomCaptions {
  finals: CaptionLineData[];
  partials: Record<string, CaptionLineData>;
}

export const ROOM_FINALS_LIMIT = 60;
export const PARTIAL_MAX_AGE_MS = 6000;

export const emptyRoomCaptions = (): RoomCaptions => ({ finals: [], partials: {} });

const blank = (s: string) => s.trim() === "";

/** Drops partials older than the age; the same value comes back when nothing was dropped. */
export function prunePartials(c: RoomCaptions, now: number, maxAge = PARTIAL_MAX_AGE_MS): RoomCaptions {
  let partials: Record<string, CaptionLineData> | null = null;
  for (const [speaker, line] of Object.entries(c.partials)) {
    if (now - line.at > maxAge) {
      partials ??= { ...c.partials };
      delete partials[speaker];
    }
  }
  return partials ? { ...c, partials } : c;
}

function putFirst(list: CaptionLineData[], line: CaptionLineData): CaptionLineData[] {
  return [line, ...list.filter((l) => l.key !== line.key)].slice(0, ROOM_FINALS_LIMIT);
}

export function applyRoomCaption(captions: RoomCaptions, event: unknown, now: number): RoomCaptions {
  if (!isObj(event)) return captions;
  if (event.type === "caption_tr") return applyCaptionTranslation(captions, event, now);
  if (event.type !== "caption" || typeof event.speaker !== "string") return captions;
  // Partials of speakers who went quiet can no longer be shown; dropping them here keeps
  // the map as small as the set of people talking right now, whoever calls the prune.
  const c = prunePartials(captions, now);
  const speaker = event.speaker;
  const final = event.final === true;
  const seq = typeof event.seq === "number" && Number.isFinite(event.seq) ? event.seq : null;
  const text = str(event.text);
  const lang = final ? str(event.lang) : str(event.src_lang);
  const line: CaptionLineData = {
    key: final ? `${seq ?? ""}-${lang}` : `p-${speaker}`,
    seq,
    speaker,
    name: str(event.display_name),
    srcLang: str(event.src_lang),
    lang,
    text,
    src: typeof event.src === "string" ? event.src : text,
    final,
    self: event.self === true,
    at: now,
  };
  if (!final) {
    if (blank(text)) return c;
    return { ...c, partials: { ...c.partials, [speaker]: line } };
  }
  let partials = c.partials;
  if (speaker in partials) {
    partials = { ...partials };
    delete partials[speaker];
  }
  let finals = c.finals;
  if (line.self && seq !== null) {
    const earlier = finals.find((l) => l.self && l.final && l.seq === seq);
    if (earlier) {
      if (earlier.tr) line.tr = { ...earlier.tr };
      finals = finals.filter((l) => l !== earlier);
    }
  }
  return { finals: putFirst(finals, line), partials };
}

export function applyCaptionTranslation(captions: RoomCaptions, event: unknown, now: number): RoomCaptions {
  if (!isObj(event) || typeof event.seq !== "number" || !Number.isFinite(event.seq)) return captions;
  const seq = event.seq;
  const tr: Record<string, string> = {};
  const lang = str(event.lang);
  const text = str(event.text);
  if (lang && !blank(text)) tr[lang] = text;
  if (isObj(event.translations)) {
    for (const [k, v] of Object.entries(event.translations)) if (typeof v === "string" && !blank(v)) tr[k] = v;
  }
  if (Object.keys(tr).length === 0) return captions;
  const own = captions.finals.find((l) => l.self && l.final && l.seq === seq);
  if (own) {
    const merged = { ...own, tr: { ...own.tr, ...tr } };
    return { ...captions, finals: captions.finals.map((l) => (l === own ? merged : l)) };
  }
  const srcLang = str(event.src_lang);
  const src = str(event.src);
  const line: CaptionLineData = {
    key: `${seq}-${srcLang}`,
    seq,
    speaker: str(event.speaker),
    name: "",
    srcLang,
    lang: srcLang,
    text: src,
    src,
    final: true,
    self: true,
    at: now,
    tr,
  };
  return { ...captions, finals: putFirst(captions.finals, line) };
}

// ---- items of the captions window -------------------------------------------

export interface CaptionItem {
  key: string;
  source: "translate" | "sala" | "meeting";
  name: string;
  self: boolean;
  srcLang: string;
  src: string;
  text: string;
  at: number;
}

export const CAPTION_ITEMS_LIMIT = 40;

export function pushCaption(
  list: readonly CaptionItem[],
  item: CaptionItem,
  limit = CAPTION_ITEMS_LIMIT,
): CaptionItem[] {
  if (blank(item.text) && blank(item.src)) return list as CaptionItem[];
  return [item, ...list.filter((i) => i.key !== item.key)].slice(0, limit);
}

export function meetingCaptionItem(p: unknown, at: number): CaptionItem {
  const m = isObj(p) ? p : {};
  const self = m.self === true;
  return {
    key: `m-${String(m.seq ?? "")}-${self ? 1 : 0}-${str(m.lang)}`,
    source: "meeting",
    name: str(m.name),
    self,
    srcLang: str(m.srcLang),
    src: str(m.src),
    text: str(m.text),
    at,
  };
}

export function engineCaptionItem(direction: string, event: unknown, at: number): CaptionItem | null {
  if (!isObj(event)) return null;
  if (direction === "room") {
    if (event.type !== "caption" || event.final !== true) return null;
    const text = str(event.text);
    return {
      key: `s-${String(event.seq ?? "")}-${str(event.lang)}`,
      source: "sala",
      name: str(event.display_name),
      self: event.self === true,
      srcLang: str(event.src_lang),
      src: typeof event.src === "string" ? event.src : text,
      text,
      at,
    };
  }
  if ((direction === "out" || direction === "in") && event.type === "sentence") {
    return {
      key: `t-${direction}-${String(event.seq ?? "")}`,
      source: "translate",
      name: "",
      self: direction === "out",
      srcLang: str(event.src_lang),
      src: str(event.src),
      text: str(event.dst),
      at,
    };
  }
  return null;
}
