// The caption state of a page: the feed of finished lines, the live line with
// the voice map, and the clock the views read captions' ages against.
import { useEffect, useMemo, useRef, useState } from "react";
import { inShell } from "../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../platform/events";
import { engineCaptionItem, meetingCaptionItem, pushCaption } from "./records";
import {
  CAPTION_FEED_LENGTH,
  emptyLiveState,
  liveLine,
  liveOnEvent,
  liveOnSession,
  nextCaptionTick,
  type CaptionLine,
  type LiveCaptionLine,
  type LiveState,
} from "./model";

function queryParam(name: string): string | null {
  if (typeof location === "undefined") return null;
  return new URLSearchParams(location.search).get(name);
}

/** Three meeting lines of 2, 9 and 20 seconds ago, the second the user's own. */
export function sampleFeed(now: number): CaptionLine[] {
  return [
    {
      key: "m-3-0-pt",
      source: "meeting",
      name: "Hanna Weber",
      self: false,
      srcLang: "de",
      src: "Können wir mit dem Budget anfangen?",
      text: "Podemos começar pelo orçamento?",
      at: now - 2_000,
    },
    {
      key: "m-2-1-de",
      source: "meeting",
      name: "",
      self: true,
      srcLang: "pt",
      src: "Claro, já mandei a planilha.",
      text: "Klar, ich habe die Tabelle schon geschickt.",
      at: now - 9_000,
    },
    {
      key: "m-1-0-pt",
      source: "meeting",
      name: "Hanna Weber",
      self: false,
      srcLang: "de",
      src: "Guten Morgen zusammen!",
      text: "Bom dia a todos!",
      at: now - 20_000,
    },
  ];
}

/** Finished caption lines, newest first (at most 40). */
export function useCaptionFeed(): CaptionLine[] {
  const [lines, setLines] = useState<CaptionLine[]>(() =>
    !inShell && queryParam("feed") === "1" ? sampleFeed(Date.now()) : [],
  );
  useNativeEvents((subs) => {
    if (!inShell) return;
    subs.add(
      NativeEvents.onEvent((p) => {
        const item = engineCaptionItem(p?.direction ?? "", p?.event, Date.now());
        if (item) setLines((l) => pushCaption(l, item, CAPTION_FEED_LENGTH));
      }),
    );
    subs.add(
      NativeEvents.onMeetingCaption((p) => {
        setLines((l) => pushCaption(l, meetingCaptionItem(p, Date.now()), CAPTION_FEED_LENGTH));
      }),
    );
  }, []);
  return lines;
}

/**
 * The meeting window's captions only, newest first (at most 40): the bar keeps
 * them for its whole life, so that the meeting strip shows what was said while
 * it was not drawn, until a new `conversation` number.
 */
export function useMeetingCaptions(conversation = 0): CaptionLine[] {
  const [lines, setLines] = useState<CaptionLine[]>(() =>
    !inShell && queryParam("feed") === "1" ? sampleFeed(Date.now()) : [],
  );
  useConversationReset(conversation, () => setLines([]));
  useNativeEvents((subs) => {
    if (!inShell) return;
    subs.add(
      NativeEvents.onMeetingCaption((p) => {
        setLines((l) => pushCaption(l, meetingCaptionItem(p, Date.now()), CAPTION_FEED_LENGTH));
      }),
    );
  }, []);
  return lines;
}

function samplePartials(kind: string | null, now: number): LiveState {
  const s = emptyLiveState();
  if (kind === "other") {
    return {
      ...s,
      partials: {
        "room-sample": {
          at: now,
          line: {
            key: "room-sample",
            self: false,
            name: "Hanna",
            initials: "HW",
            srcLang: "de",
            text: "Ich glaube, wir sollten",
          },
        },
      },
    };
  }
  if (kind === "me") {
    return {
      ...s,
      partials: {
        "live-out": {
          at: now,
          line: { key: "live-out", self: true, name: "", initials: "", srcLang: "pt", text: "Acho que a gente devia" },
        },
      },
    };
  }
  return s;
}

/**
 * Runs `forget` when `conversation` changes after the first render: a new
 * number says that what the last conversation said is no one's to show now.
 */
function useConversationReset(conversation: number, forget: () => void): void {
  const [held, setHeld] = useState(conversation);
  if (held !== conversation) {
    setHeld(conversation);
    forget();
  }
}

/**
 * The sentence being spoken now and when translated voices play. A new
 * `conversation` number drops the line left waiting by the last one.
 */
export function useLiveCaption(conversation = 0): {
  live: LiveCaptionLine | null;
  voice: Readonly<Record<string, number>>;
} {
  const [state, setState] = useState<LiveState>(() =>
    inShell ? emptyLiveState() : samplePartials(queryParam("live"), Date.now()),
  );
  useConversationReset(conversation, () => setState((st) => ({ ...emptyLiveState(), laneLanguage: st.laneLanguage })));
  useNativeEvents((subs) => {
    if (!inShell) return;
    subs.add(NativeEvents.onSession((s) => setState((st) => liveOnSession(st, s))));
    subs.add(NativeEvents.onEvent((p) => setState((st) => liveOnEvent(st, p?.direction, p?.event, Date.now()))));
  }, []);
  // A partial followed by silence turns closing without any further event.
  const [, setTick] = useState(0);
  const { live, closesIn } = liveLine(state, Date.now());
  useEffect(() => {
    if (closesIn === null) return;
    const t = setTimeout(() => setTick((n) => n + 1), closesIn);
    return () => clearTimeout(t);
  }, [state, closesIn]);
  return { live, voice: state.voice };
}

/**
 * The time the views read captions' ages against. It moves only when a caption
 * starts fading or fades a step (at most every 250 ms), so a page with no
 * fading caption does no work.
 */
export function useCaptionClock(lines: readonly { at: number }[]): number {
  const offset = useMemo(() => {
    const s = Number(queryParam("captionAge"));
    return Number.isFinite(s) ? s * 1000 : 0;
  }, []);
  const real = () => Date.now() + offset;
  const [now, setNow] = useState(real);
  const newest = lines.length ? Math.max(...lines.map((l) => l.at)) : 0;
  const linesRef = useRef(lines);
  linesRef.current = lines;
  useEffect(() => {
    const t = real();
    if (Math.abs(t - now) > 1000) {
      setNow(t);
      return;
    }
    const wait = nextCaptionTick(linesRef.current, now);
    if (wait === null) return;
    const timer = setTimeout(() => setNow(real()), wait);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the lines are read through their reference; only a new line or tick re-arms the timer
  }, [now, newest, lines.length]);
  return now;
}
