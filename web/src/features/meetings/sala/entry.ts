// The room entry's records and their small rules: what opens the entry, what
// it hands over to start a room, and which upcoming meetings it lists.
import type { Meeting } from "../rules/meetings";
import type { RoomLink } from "../rules/rooms";

export interface SalaEntryRequest {
  /** "call": translation inside a video call already open; "meeting": a video meeting on the rooms site. */
  kind: "call" | "meeting";
  mode: "create" | "join";
  room: string;
  hear: string;
  speak: string;
  /** The link that led here was unreadable. */
  invalid: boolean;
}

/** One queued room link as `take_sala_links` gives it. */
export type SalaLink = RoomLink & { room: string; hear: string; speak: string; go: boolean };

/** What the entry view hands over to start a room. */
export interface SalaStart {
  room: string;
  speaks: string;
  hears: string;
  callVoice: "auto";
  visibility: "private" | "public";
  role: "participant" | "listener";
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** openEntry's defaults laid under what the caller gave. */
export function fillEntryRequest(r: Partial<SalaEntryRequest> = {}): SalaEntryRequest {
  return {
    kind: r.kind ?? "call",
    mode: r.mode ?? "create",
    room: r.room ?? "",
    hear: r.hear ?? "",
    speak: r.speak ?? "",
    invalid: r.invalid ?? false,
  };
}

/** A request read from a page address or an event payload: anything unexpected takes the safe value. */
export function normalizeEntryRequest(v: unknown): SalaEntryRequest {
  const o = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  return {
    kind: o.kind === "call" ? "call" : "meeting",
    mode: o.mode === "join" ? "join" : "create",
    room: text(o.room),
    hear: text(o.hear),
    speak: text(o.speak),
    invalid: o.invalid === true,
  };
}

/** The same request read from a page's query parameters ("invalid" is "true" or "1" there). */
export function entryRequestFromQuery(q: URLSearchParams): SalaEntryRequest {
  const inv = q.get("invalid");
  return normalizeEntryRequest({
    kind: q.get("kind"),
    mode: q.get("mode"),
    room: q.get("room") ?? "",
    hear: q.get("hear") ?? "",
    speak: q.get("speak") ?? "",
    invalid: inv === "true" || inv === "1",
  });
}

/** The join step a room link opens, with the link's languages. */
export function linkEntry(link: SalaLink): SalaEntryRequest {
  const invalid = link.invalid === true;
  return {
    kind: "call",
    mode: "join",
    room: invalid ? "" : link.room,
    hear: link.hear || "",
    speak: link.speak || "",
    invalid,
  };
}

/** A queued link as the native side sent it; anything malformed is none. */
export function readSalaLink(v: unknown): SalaLink | null {
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  return {
    room: text(o.room),
    hear: text(o.hear),
    speak: text(o.speak),
    go: o.go === true,
    invalid: o.invalid === true,
  };
}

const MINUTE = 60_000;

/** The first two meetings that have not ended, by status and by time. */
export function upcomingShown(meetings: readonly Meeting[], now: number): Meeting[] {
  return meetings.filter((m) => m.status !== "ended" && m.startsAt + m.durationMin * MINUTE > now).slice(0, 2);
}

export type UpcomingLabel = { kind: "now" } | { kind: "soon"; minutes: number } | { kind: "today" } | { kind: "date" };

/** "now" for a live or begun meeting, "soon" within 10 minutes, else today or another day. */
export function upcomingLabel(m: Meeting, now: number): UpcomingLabel {
  const minutes = Math.ceil((m.startsAt - now) / MINUTE);
  if (m.status === "live" || minutes <= 0) return { kind: "now" };
  if (minutes <= 10) return { kind: "soon", minutes };
  const a = new Date(m.startsAt);
  const b = new Date(now);
  const sameDay = a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  return sameDay ? { kind: "today" } : { kind: "date" };
}

/** 24-hour HH:MM of a time stamp, in local time. */
export function clockHHMM(at: number): string {
  const d = new Date(at);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}
