// Rules of rooms: ids, pasted codes and links, where room links point, and how
// the room's roster and caption events fold into what the views show.

import type { TextKey } from "../../../platform/i18n/texts";
import { ENGINE_LANGUAGES } from "../../engine";
import { isObj, parseVoiceState, type VoiceState, VOICE_STATES, type VoiceStateName } from "../../engine";
import { format343, onMakerDomain, roomsBase } from "../../../platform/sites";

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

/** The room's web address; empty when the build has no site for it (no rooms address). */
export function roomWebLink(configuredBase: string, room: string): string {
  const base = configuredBase.trim();
  if (!base || onMakerDomain(base)) {
    const rooms = roomsBase();
    return rooms ? `${rooms}/${room}` : "";
  }
  return `${trimSlash(base)}/rooms/${room}`;
}

export function fillInvite(template: string, base: string, room: string): string {
  const link = roomWebLink(base, room);
  return template.replace("{url}", () => link);
}

export function roomsPath(room: string | null | undefined): string {
  return room ? `/${room}` : "/new";
}

/** A page of the rooms site; empty when the build has none. */
export function roomsUrl(path: string): string {
  const rooms = roomsBase();
  return rooms ? rooms + (path.startsWith("/") ? path : `/${path}`) : "";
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
