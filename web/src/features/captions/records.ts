// The records of captions, wherever they come from: the lines of a room's
// captions (finals and the partials of the people speaking now, with the
// translations of one's own lines), and the items of the captions window from
// the engine's sentences, the room's finals and the meeting window's captions.
import { isObj } from "../engine";

const str = (v: unknown): string => (typeof v === "string" ? v : "");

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
