// The bar's captions, kept apart from the rest of the bar: the provider holds
// the sentences, the live line and the clock their fading reads, and only the
// caption views under it render again when a caption arrives or fades. The
// provider stays mounted while the bar's views change, so the live line and the
// feed survive a switch between the compact pill and the island.
import { createContext, Suspense, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { engineStore, useEngineSelection, type EngineSnapshot } from "../../../features/engine";
import {
  useCaptionClock,
  useLiveCaption,
  useMeetingCaptions,
  freshCaptions,
  sentencePairs,
  type CaptionLine,
  type CaptionPair,
  type LiveCaptionLine,
} from "../../../features/captions";
import { useBarSala } from "../../../features/meetings";
import { arrivedCaption, NO_CAPTION_KEYS, type CaptionKeys } from "../captions/barCaptions";
import { LazyCaptionHistory, LazyCaptionPairList } from "../../../features/captions/lazy";

/** The most caption pairs a bar view shows at once (the island's current line and two before it). */
export const SHOWN_PAIRS_MAX = 3;

export interface CaptionFeed {
  /** Pairs not yet faded out, newest first. */
  pairs: CaptionPair[];
  /** Every pair held, newest first. */
  history: CaptionPair[];
  live: LiveCaptionLine | null;
  now: number;
}

// The caption lines load as soon as the bar is idle after its first paint
// (preloadCaptionViews, called by the bar), before a caption can come; until
// they are there the views show the ready hint.
const CaptionPairList = LazyCaptionPairList;
const CaptionHistory = LazyCaptionHistory;
export const preloadCaptionViews = () => Promise.all([CaptionPairList.preload(), CaptionHistory.preload()]);

const FeedContext = createContext<CaptionFeed>({ pairs: [], history: [], live: null, now: 0 });
const MeetingContext = createContext<readonly CaptionLine[]>([]);

const sentencesOf = (s: EngineSnapshot) => s.sentences;
const roomKeyOf = (s: { captions: { finals: readonly { key: string; self: boolean }[] } }) =>
  s.captions.finals.find((l) => !l.self)?.key ?? "";

/**
 * A number that moves on each time the signed-in account changes once there
 * was one (a sign-out, a sign-in after it): captions belong to the account
 * they were said under.
 */
function useConversation(account: string): number {
  const [held, setHeld] = useState({ account, had: account !== "", n: 0 });
  if (held.account === account) return held.n;
  const next = { account, had: held.had || account !== "", n: held.had ? held.n + 1 : held.n };
  setHeld(next);
  return next.n;
}

export function CaptionFeedProvider({
  account,
  langs,
  showLive,
  meetingOpen,
  onNewCaption,
  children,
}: {
  /** The signed-in account's id, "" while nobody is: its change ends the conversation shown. */
  account: string;
  langs: { mine: string; target: string };
  /** Whether the live line is shown (the bar shows it only while captions are). */
  showLive: boolean;
  /** The meeting window is open: its captions count as arrivals. */
  meetingOpen: boolean;
  /** Called with the key of each caption that arrives: the engine's, the room's or the meeting's. */
  onNewCaption: (key: string) => void;
  children: ReactNode;
}) {
  const conversation = useConversation(account);
  useEffect(() => {
    if (conversation > 0) engineStore().forgetConversation();
  }, [conversation]);
  const sentences = useEngineSelection(sentencesOf, Object.is);
  const { live } = useLiveCaption(conversation);
  const history = useMemo(() => sentencePairs(sentences, langs), [sentences, langs.mine, langs.target]); // eslint-disable-line react-hooks/exhaustive-deps -- the pair of codes, not the object that carries them
  // Only the newest pairs are ever shown, so only their fading moves the clock.
  const now = useCaptionClock(history.slice(0, SHOWN_PAIRS_MAX));
  // The meeting's captions are kept for the bar's whole life, drawn or not.
  const meeting = useMeetingCaptions(conversation);
  const keys: CaptionKeys = {
    sentence: sentences[0]?.key ?? "",
    room: useBarSala(roomKeyOf),
    meeting: meeting[0]?.key ?? "",
  };
  const notify = useRef(onNewCaption);
  notify.current = onNewCaption;
  const seen = useRef<CaptionKeys>(NO_CAPTION_KEYS);
  useEffect(() => {
    const key = arrivedCaption(seen.current, keys, meetingOpen);
    seen.current = keys;
    if (key) notify.current(key);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the three keys, not the record that carries them
  }, [keys.sentence, keys.room, keys.meeting, meetingOpen]);
  const shownLive = showLive ? live : null;
  const feed = useMemo(
    () => ({ pairs: freshCaptions(history, now), history, live: shownLive, now }),
    [history, now, shownLive],
  );
  return (
    <MeetingContext.Provider value={meeting}>
      <FeedContext.Provider value={feed}>{children}</FeedContext.Provider>
    </MeetingContext.Provider>
  );
}

export const useCaptionFeed = (): CaptionFeed => useContext(FeedContext);

/** The meeting window's captions the bar has collected, newest first. */
export const useMeetingLines = (): readonly CaptionLine[] => useContext(MeetingContext);

/** The compact pill's caption: the newest pair and the live line, else the ready hint when `hint`. */
export function PillCaptions({ hint: hinted }: { hint: boolean }) {
  const { pairs, live, now } = useCaptionFeed();
  const hint = hinted ? <div className="text-caption text-white/60">{uiText("bar.hint.ready")}</div> : null;
  return pairs.length || live ? (
    <Suspense fallback={hint}>
      <CaptionPairList pairs={pairs} live={live} now={now} prev={0} size="pill" />
    </Suspense>
  ) : (
    hint
  );
}

/** The island's captions: the history with the newest pairs and the live line, else the ready hint when `hint`. */
export function IslandCaptions({ hint: hinted }: { hint: boolean }) {
  const { pairs, history, live, now } = useCaptionFeed();
  const hint = hinted ? <div className="text-caption text-white/60">{uiText("bar.hint.ready")}</div> : null;
  return pairs.length || live ? (
    <Suspense fallback={hint}>
      <CaptionHistory history={history} pairs={pairs} live={live} now={now} prev={2} size="island" />
    </Suspense>
  ) : (
    hint
  );
}
