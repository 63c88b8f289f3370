// The views that draw captions, shared by the bar (which loads them when
// captions first show), the captions window and the room card. They draw the records of
// ./model and keep almost no state. Remote texts (names, captions) are always
// React text children, never markup.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { User, Volume2 } from "lucide-react";
import { FlagIcon } from "../../ui/flags";
import { usePageSelf, type CaptionIdentity } from "./self";
import { uiText } from "../../platform/i18n/locale";
import { useUiLocale } from "../../platform/i18n/useUiLocale";
import {
  CAPTION_HISTORY_OPACITY,
  captionOpacity,
  isScrolledToBottom,
  olderHistory,
  speakerInitials,
  stepOpacity,
  type CaptionPair,
  type LiveCaptionLine,
} from "./model";

export type CaptionSize = "pill" | "island" | "panel" | "strip";

import { stopBarPointer } from "../../ui/bar/pointer";

export { stopBarPointer };

export const SpeakerBadge = memo(function SpeakerBadge({
  self,
  name,
  me,
}: {
  self: boolean;
  name: string;
  me?: CaptionIdentity | null;
}) {
  const fallback = usePageSelf();
  const [failed, setFailed] = useState<string | null>(null);
  const circle =
    "inline-flex size-[18px] shrink-0 items-center justify-center rounded-full text-[9px] font-semibold leading-none";
  if (self) {
    const who = me ?? fallback;
    const url = who?.avatarUrl || "";
    if (url && failed !== url) {
      return (
        <img
          data-who="me"
          src={url}
          alt=""
          referrerPolicy="no-referrer"
          draggable={false}
          onError={() => setFailed(url)}
          className={`${circle} object-cover`}
        />
      );
    }
    const letter = [...(speakerInitials(who?.name) || speakerInitials(who?.email) || "·")][0];
    return (
      <span
        data-who="me"
        aria-hidden
        className={`${circle} text-white`}
        style={{ background: "linear-gradient(135deg, #6b4f3a, #2e2320)" }}
      >
        {letter}
      </span>
    );
  }
  const letters = /^\p{Lu}{1,2}$/u.test(name) ? name : speakerInitials(name);
  if (letters) {
    return (
      <span data-who="name" aria-hidden className={`${circle} bg-white/20 text-white`}>
        {[...letters].slice(0, 2).join("")}
      </span>
    );
  }
  return (
    <span data-who="other" aria-hidden className={`${circle} bg-white/15 text-white/80`}>
      <User size={11} />
    </span>
  );
});

const SourceRow = memo(function SourceRow({
  name,
  srcLang,
  text,
  live,
}: {
  name: string;
  srcLang: string;
  text: ReactNode;
  live?: boolean;
}) {
  return (
    <div className={`flex min-w-0 items-center gap-1.5 text-caption ${live ? "italic text-accent-ink" : "text-muted"}`}>
      {name ? <span className="shrink-0 font-semibold">{name}</span> : null}
      <FlagIcon lang={srcLang} size={12} />
      <span className="min-w-0 truncate">{text}</span>
    </div>
  );
});

function PendingDots() {
  return (
    <span
      data-pair-dots=""
      role="img"
      aria-label={uiText("captions.pending")}
      title={uiText("captions.pending")}
      className="inline-flex items-center gap-1 align-middle"
    >
      {[0, 1, 2].map((i) => (
        <span
          key={i}
          className="vt-dot size-1 rounded-full bg-current opacity-60"
          style={{ animationDelay: `${i * 160}ms` }}
        />
      ))}
    </span>
  );
}

const mainSize = (size: CaptionSize, step: number) =>
  step === 0 ? (size === "strip" ? "text-h1" : "text-h3") : "text-body";

function clampClass(size: CaptionSize, withLive: boolean): string {
  if (size !== "pill") return "";
  return withLive ? "line-clamp-1" : "line-clamp-2";
}

interface PairLineProps {
  pair: CaptionPair;
  /** The line's opacity (its age's fading and its place). */
  opacity: number;
  /**
   * The line fades with its age: its opacity eases from one clock step to the
   * next. A line moving down the list changes its opacity at once; easing that
   * too would animate the whole list on every new sentence.
   */
  fading?: boolean;
  step: number;
  /** An older line of the island's history. */
  history?: boolean;
  size: CaptionSize;
  me?: CaptionIdentity | null;
  withLive: boolean;
  /** Its translated voice is playing. */
  voicing: boolean;
}

const samePair = (a: CaptionPair, b: CaptionPair) =>
  a === b ||
  (a.key === b.key &&
    a.self === b.self &&
    a.name === b.name &&
    a.initials === b.initials &&
    a.srcLang === b.srcLang &&
    a.src === b.src &&
    a.dst === b.dst &&
    a.same === b.same &&
    a.mtPending === b.mtPending);

/**
 * The lists build their pairs afresh for every caption, so a line compares
 * what it draws and renders again only when that changed: a new caption
 * touches only its own line.
 */
const samePairLine = (a: PairLineProps, b: PairLineProps) =>
  samePair(a.pair, b.pair) &&
  a.opacity === b.opacity &&
  a.fading === b.fading &&
  a.step === b.step &&
  a.history === b.history &&
  a.size === b.size &&
  a.me === b.me &&
  a.withLive === b.withLive &&
  a.voicing === b.voicing;

const voicingNow = (pair: CaptionPair) => pair.voiceUntil !== null && pair.voiceUntil > Date.now() && pair.dst !== "";

function PairLineView({ pair, opacity, fading, step, history, size, me, withLive, voicing }: PairLineProps) {
  // Its texts follow a switch of language that its props do not show.
  useUiLocale();
  const clamp = clampClass(size, withLive);
  return (
    <div
      data-caption-line={step === 0 && !history ? "last" : ""}
      data-pair={pair.self ? "me" : "other"}
      className={`flex items-start gap-2 ${fading ? "transition-opacity duration-300" : ""} ${pair.self ? "" : "rounded-[8px] bg-white/[0.045] px-1.5 py-1"}`}
      style={{ opacity }}
    >
      <SpeakerBadge self={pair.self} name={pair.initials || pair.name} me={me} />
      {pair.same ? (
        <div className={`min-w-0 flex-1 font-semibold ${mainSize(size, step)} ${clamp}`}>
          {pair.name ? <span className="me-1.5 text-caption">{pair.name}</span> : null}
          <FlagIcon lang={pair.srcLang} size={12} className="me-1.5 inline-block align-baseline" />
          {pair.src}
        </div>
      ) : (
        <div className="min-w-0 flex-1">
          <SourceRow name={pair.name} srcLang={pair.srcLang} text={pair.src} />
          <div className={`font-semibold ${mainSize(size, step)} ${clamp}`}>
            <span className="me-1 text-muted">↳</span>
            {pair.mtPending ? (
              <span data-pair-pending="mt">{uiText("captions.mtPending")}</span>
            ) : pair.dst ? (
              pair.dst
            ) : (
              <PendingDots />
            )}
            {voicing ? (
              <span
                data-pair-voice=""
                title={uiText("captions.voicePlaying")}
                className="ms-1.5 inline-flex align-middle text-accent"
              >
                <Volume2 size={12} aria-label={uiText("captions.voicePlaying")} />
              </span>
            ) : null}
          </div>
        </div>
      )}
    </div>
  );
}

const PairLine = memo(PairLineView, samePairLine);

const LiveLine = memo(function LiveLine({ live, me }: { live: LiveCaptionLine; me?: CaptionIdentity | null }) {
  useUiLocale();
  return (
    <div
      data-pair-live={live.closing ? "closing" : "speaking"}
      data-pair={live.self ? "me" : "other"}
      className={`flex items-start gap-2 ${live.self ? "" : "rounded-[8px] bg-white/[0.045] px-1.5 py-1"}`}
    >
      <SpeakerBadge self={live.self} name={live.initials || live.name} me={me} />
      <div className="min-w-0 flex-1">
        {live.closing ? (
          <>
            <SourceRow name={live.name} srcLang={live.srcLang} text={live.text} />
            <div className="text-h3 font-semibold">
              <span className="me-1 text-muted">↳</span>
              <PendingDots />
            </div>
          </>
        ) : (
          <SourceRow name={live.name} srcLang={live.srcLang} text={`${live.text}…`} live />
        )}
      </div>
    </div>
  );
});

export interface CaptionPairListProps {
  pairs: readonly CaptionPair[];
  live?: LiveCaptionLine | null;
  now: number;
  prev: number;
  me?: CaptionIdentity | null;
  size: CaptionSize;
  max?: number;
}

/** How many pairs a list shows: the closing live line takes a place. */
export function shownPairCount(prev: number, live: LiveCaptionLine | null | undefined, max?: number): number {
  const n = (max ?? prev + 1) - (live?.closing ? 1 : 0);
  return Math.max(0, n);
}

/** Re-renders when the earliest voice among the pairs ends, so its speaker icon goes without a new event. */
function useVoiceEnd(pairs: readonly CaptionPair[], now: number): void {
  const [, setN] = useState(0);
  let next: number | null = null;
  for (const p of pairs)
    if (p.voiceUntil !== null && p.voiceUntil > now && (next === null || p.voiceUntil < next)) next = p.voiceUntil;
  useEffect(() => {
    if (next === null) return;
    const wait = Math.min(60_000, Math.max(50, next - Date.now() + 30));
    const t = setTimeout(() => setN((n) => n + 1), wait);
    return () => clearTimeout(t);
  }, [next]);
}

export function CaptionPairList({ pairs, live, now, prev, me, size, max }: CaptionPairListProps) {
  const shown = pairs.slice(0, shownPairCount(prev, live, max));
  useVoiceEnd(shown, Math.max(now, Date.now()));
  const ordered = [...shown].reverse();
  const closing = live?.closing ? 1 : 0;
  return (
    <div data-caption-list={size} className="flex flex-col gap-1.5">
      {ordered.map((p, i) => {
        const step = ordered.length - 1 - i + closing;
        const age = captionOpacity(p.at, now);
        return (
          <PairLine
            key={p.key}
            pair={p}
            opacity={age * stepOpacity(step)}
            fading={age < 1}
            step={step}
            size={size}
            me={me}
            withLive={!!live}
            voicing={voicingNow(p)}
          />
        );
      })}
      {live ? <LiveLine live={live} me={me} /> : null}
    </div>
  );
}

export function CaptionHistory(props: CaptionPairListProps & { history: readonly CaptionPair[] }) {
  const { history, pairs, live, prev, max, size, me } = props;
  const current = pairs.slice(0, shownPairCount(prev, live, max));
  const older = olderHistory(history, current);
  const scroller = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const count = older.length + (live ? 1 : 0) + (live?.closing ? 1 : 0);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && atBottom.current) el.scrollTop = el.scrollHeight;
  }, [count, live?.text]);
  return (
    <div
      ref={scroller}
      data-capscroll=""
      className="max-h-[176px] overflow-y-auto"
      onScroll={(e) => {
        atBottom.current = isScrolledToBottom(e.currentTarget);
      }}
    >
      <div className="flex flex-col gap-1.5">
        {older.map((p) => (
          <PairLine
            key={p.key}
            pair={p}
            opacity={CAPTION_HISTORY_OPACITY}
            step={2}
            history
            size={size}
            me={me}
            withLive={false}
            voicing={voicingNow(p)}
          />
        ))}
        <CaptionPairList {...props} />
      </div>
    </div>
  );
}
