// What every caption display draws: finished lines, the sentence being spoken
// right now, pairs of source text and translation, and how long a caption stays
// and fades. Pure rules over plain records; the hooks in ./hooks hold the state.
import type { CaptionItem, RoomCaptions } from "./records";

/** One finished caption: the caption item, with the end of its voice when known. */
export type CaptionLine = CaptionItem & { voiceUntil?: number | null };

export interface CaptionPair {
  key: string;
  self: boolean;
  /** First word of the speaker's name; empty for the user's own lines. */
  name: string;
  initials: string;
  srcLang: string;
  /** First line. */
  src: string;
  /** Second line, the translation; empty when there is none. */
  dst: string;
  /** Only one line is shown. */
  same: boolean;
  mtPending: boolean;
  at: number;
  voiceUntil: number | null;
}

export interface LiveCaptionLine {
  key: string;
  self: boolean;
  name: string;
  initials: string;
  srcLang: string;
  text: string;
  /** No new text for CAPTION_LIVE_CLOSING_MS. */
  closing: boolean;
}

export const CAPTION_LIFE_MS = 30_000;
export const CAPTION_FADE_MS = 4_000;
export const CAPTION_FADE_START_MS = CAPTION_LIFE_MS - CAPTION_FADE_MS;
export const CAPTION_LIVE_CLOSING_MS = 1_200;
export const CAPTION_VOICE_GUESS_MS = 8_000;
export const CAPTION_HISTORY_OPACITY = 0.45;
export const CAPTION_FEED_LENGTH = 40;
const STEP_OPACITIES = [1, 0.6, 0.45] as const;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const blank = (s: string) => s.trim() === "";
const firstWord = (name: string) => name.trim().split(/\s+/)[0] ?? "";

/** Up to two capital letters: the first word's first letter and, with two words or more, the last word's. */
export function speakerInitials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "";
  const first = [...words[0]!][0] ?? "";
  const last = words.length >= 2 ? ([...words[words.length - 1]!][0] ?? "") : "";
  return (first + last).toUpperCase();
}

export function linePairs(lines: readonly CaptionLine[]): CaptionPair[] {
  return lines.map((l) => {
    const same = !l.src || l.src === l.text;
    return {
      key: l.key,
      self: l.self,
      name: l.self ? "" : firstWord(l.name),
      initials: l.self ? "" : speakerInitials(l.name),
      srcLang: l.srcLang,
      src: same && l.text !== "" ? l.text : l.src,
      dst: same ? "" : l.text,
      same,
      mtPending: false,
      at: l.at,
      voiceUntil: l.voiceUntil ?? null,
    };
  });
}

/** The part of the engine-state hook's sentence that the pairs read. */
export interface SentenceLike {
  key: string;
  direction: string;
  src: string;
  dst: string;
  srcLang?: string | null;
  mtPending?: boolean;
  at: number;
  voiceUntil?: number | null;
}

export function sentencePairs(
  sentences: readonly SentenceLike[],
  langs: { mine: string; target: string },
): CaptionPair[] {
  return sentences.map((s) => {
    const self = s.direction === "out";
    const pending = s.mtPending === true;
    return {
      key: s.key,
      self,
      name: "",
      initials: "",
      srcLang: s.srcLang || (self ? langs.mine : langs.target),
      src: s.src || s.dst,
      dst: pending ? "" : s.src ? s.dst : "",
      same: !s.src && !pending,
      mtPending: pending,
      at: s.at,
      voiceUntil: s.voiceUntil ?? null,
    };
  });
}

export function roomFinalPairs(captions: RoomCaptions, lang: string): CaptionPair[] {
  return captions.finals.map((f) => {
    if (f.self) {
      const tr = f.tr ?? {};
      const dst = tr[lang] ?? Object.values(tr)[0] ?? "";
      return {
        key: f.key,
        self: true,
        name: "",
        initials: "",
        srcLang: f.srcLang,
        src: f.src || f.text,
        dst,
        same: dst === "",
        mtPending: false,
        at: f.at,
        voiceUntil: null,
      };
    }
    const same = !f.src || f.src === f.text || (f.lang !== "" && f.lang === f.srcLang);
    return {
      key: f.key,
      self: false,
      name: firstWord(f.name),
      initials: speakerInitials(f.name),
      srcLang: f.srcLang,
      src: same ? f.text : f.src,
      dst: same ? "" : f.text,
      same,
      mtPending: false,
      at: f.at,
      voiceUntil: null,
    };
  });
}

/** The newest room partial, without the user's own when asked; closing is the caller's. */
export function roomLiveLine(captions: RoomCaptions, excludeSelf: boolean): Omit<LiveCaptionLine, "closing"> | null {
  let best: RoomCaptions["partials"][string] | null = null;
  for (const p of Object.values(captions.partials)) {
    if (excludeSelf && p.self) continue;
    if (!best || p.at > best.at) best = p;
  }
  if (!best || blank(best.text)) return null;
  return {
    key: best.key,
    self: best.self,
    name: best.self ? "" : firstWord(best.name),
    initials: best.self ? "" : speakerInitials(best.name),
    srcLang: best.srcLang,
    text: best.text,
  };
}

// ---- timing -------------------------------------------------------------------

export function captionOpacity(at: number, now: number): number {
  const age = now - at;
  if (!Number.isFinite(age) || age < 0) return 1;
  if (age >= CAPTION_LIFE_MS) return 0;
  if (age <= CAPTION_FADE_START_MS) return 1;
  return (CAPTION_LIFE_MS - age) / CAPTION_FADE_MS;
}

export function freshCaptions<T extends { at: number }>(lines: readonly T[], now: number): T[] {
  return lines.filter((l) => captionOpacity(l.at, now) > 0);
}

/** Milliseconds until the next visible change of the lines' opacity, or null when none will change. */
export function nextCaptionTick(lines: readonly { at: number }[], now: number): number | null {
  let next: number | null = null;
  for (const l of lines) {
    const age = now - l.at;
    if (!(age < CAPTION_LIFE_MS)) continue;
    const wait = age < CAPTION_FADE_START_MS ? CAPTION_FADE_START_MS - age : Math.min(250, CAPTION_LIFE_MS - age);
    if (next === null || wait < next) next = wait;
  }
  return next === null ? null : Math.max(16, next);
}

export function stepOpacity(step: number): number {
  const i = Math.min(Math.max(0, Math.floor(step) || 0), STEP_OPACITIES.length - 1);
  return STEP_OPACITIES[i]!;
}

/** History without the pairs shown as current, oldest first. */
export function olderHistory(history: readonly CaptionPair[], current: readonly CaptionPair[]): CaptionPair[] {
  const shown = new Set(current.map((p) => p.key));
  return history.filter((p) => !shown.has(p.key)).reverse();
}

export function isScrolledToBottom(el: Pick<HTMLElement, "scrollHeight" | "scrollTop" | "clientHeight">): boolean {
  return el.scrollHeight - el.scrollTop - el.clientHeight <= 8;
}

// ---- the live line -----------------------------------------------------------

export interface LivePartial {
  line: Omit<LiveCaptionLine, "closing">;
  at: number;
}

export interface LiveState {
  /** By lane key: live-out, live-in, room-<speaker id>. */
  partials: Readonly<Record<string, LivePartial>>;
  laneLanguage: Readonly<Record<"out" | "in", string>>;
  /** t-<lane>-<seq>: when its voice ends; t-<lane>-<seq>@: when it started. */
  voice: Readonly<Record<string, number>>;
}

export const emptyLiveState = (): LiveState => ({ partials: {}, laneLanguage: { out: "", in: "" }, voice: {} });

const isLane = (d: unknown): d is "out" | "in" => d === "out" || d === "in";

/**
 * The voice map without what ended (or started) longer ago than twice a
 * caption's life: its line is gone, and a session of hours would otherwise
 * keep two entries for every sentence ever spoken.
 */
function recentVoice(voice: LiveState["voice"], now: number): LiveState["voice"] {
  const horizon = now - 2 * CAPTION_LIFE_MS;
  let stale = false;
  for (const k in voice) if (voice[k]! < horizon) stale = true;
  if (!stale) return voice;
  const kept: Record<string, number> = {};
  for (const k in voice) if (voice[k]! >= horizon) kept[k] = voice[k]!;
  return kept;
}

export function liveOnSession(state: LiveState, session: unknown): LiveState {
  if (!isObj(session) || !isLane(session.direction)) return state;
  const src = str(session.src);
  if (state.laneLanguage[session.direction] === src) return state;
  return { ...state, laneLanguage: { ...state.laneLanguage, [session.direction]: src } };
}

function withoutPartial(state: LiveState, key: string): LiveState {
  if (!(key in state.partials)) return state;
  const partials = { ...state.partials };
  delete partials[key];
  return { ...state, partials };
}

/** One "vt://event" {direction, event}; the same state comes back when nothing changed. */
export function liveOnEvent(state: LiveState, direction: unknown, event: unknown, now: number): LiveState {
  if (!isObj(event)) return state;
  const type = event.type;
  if (isLane(direction)) {
    const key = `live-${direction}`;
    if (type === "partial") {
      const text = str(event.text);
      if (blank(text)) return withoutPartial(state, key);
      if (state.partials[key]?.line.text === text) return state;
      const line = {
        key,
        self: direction === "out",
        name: "",
        initials: "",
        srcLang: state.laneLanguage[direction],
        text,
      };
      return { ...state, partials: { ...state.partials, [key]: { line, at: now } } };
    }
    if (type === "sentence") return withoutPartial(state, key);
    const seq = `t-${direction}-${event.seq === undefined || event.seq === null ? "" : String(event.seq)}`;
    if (type === "audio_start") {
      return {
        ...state,
        voice: { ...recentVoice(state.voice, now), [seq]: now + CAPTION_VOICE_GUESS_MS, [`${seq}@`]: now },
      };
    }
    if (type === "audio_end") {
      const d = typeof event.duration_s === "number" && Number.isFinite(event.duration_s) ? event.duration_s : 0;
      const start = state.voice[`${seq}@`] ?? now;
      return { ...state, voice: { ...recentVoice(state.voice, now), [seq]: Math.max(now, start + d * 1000) } };
    }
    return state;
  }
  if (direction === "room" && type === "caption" && typeof event.speaker === "string") {
    const key = `room-${event.speaker}`;
    const text = str(event.text);
    if (event.final === true || blank(text)) return withoutPartial(state, key);
    const self = event.self === true;
    const shownName = str(event.display_name);
    const line = {
      key,
      self,
      name: self ? "" : firstWord(shownName),
      initials: self ? "" : speakerInitials(shownName),
      srcLang: str(event.src_lang),
      text,
    };
    return { ...state, partials: { ...state.partials, [key]: { line, at: now } } };
  }
  return state;
}

/** The entry with the newest change, and when it turns closing (null when it already has or there is none). */
export function liveLine(state: LiveState, now: number): { live: LiveCaptionLine | null; closesIn: number | null } {
  let best: LivePartial | null = null;
  for (const p of Object.values(state.partials)) if (!best || p.at > best.at) best = p;
  if (!best) return { live: null, closesIn: null };
  const age = now - best.at;
  const closing = age >= CAPTION_LIVE_CLOSING_MS;
  return { live: { ...best.line, closing }, closesIn: closing ? null : CAPTION_LIVE_CLOSING_MS - age + 20 };
}
