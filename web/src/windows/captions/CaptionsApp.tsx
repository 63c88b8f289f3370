// The captions window: the live captions outside the bar, in a column at the
// left of the screen, in a strip below, or in a free window the user moves and
// sizes from its card. The native side places the window for the mode; the page
// draws the captions for it and reports where its card takes clicks (the rest
// of the transparent window lets them through).
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { X } from "lucide-react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { NativeEvents, useNativeEvents } from "../../platform/events";
import { uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { useUiLocale } from "../../platform/i18n/useUiLocale";
import { ShellWindow } from "../../platform/window";
import { captionPairLimit, normalizeCaptionMode, useSettings } from "../../features/settings";
import { useBackend } from "../../features/account";
import {
  CaptionModeIcon,
  CaptionPairList,
  freshCaptions,
  linePairs,
  useCaptionClock,
  useCaptionFeed,
  useLiveCaption,
  watchHitRects,
  type CaptionIdentity,
  type CaptionPair,
  type LiveCaptionLine,
} from "../../features/captions";

/** The height one pair takes, what the card needs besides its list, and what a live line adds. */
export const PAIR_HEIGHT_PX = 46;
export const LIVE_HEIGHT_PX = 34;
export const MAX_FIT = 14;

/** How many pairs fit in `height`: at least 1, at most 14; 14 before the height is known. */
export function fitCount(height: number | null, hasLive: boolean, reserve: number): number {
  if (height === null || !(height > 0)) return MAX_FIT;
  const n = Math.floor((height - reserve - (hasLive ? LIVE_HEIGHT_PX : 0)) / PAIR_HEIGHT_PX);
  return Math.min(MAX_FIT, Math.max(1, n));
}

/** Watches the element's inner height and gives how many pairs fit in it. */
export function useFitCaptionLines(el: RefObject<HTMLElement | null>, hasLive: boolean, reserve: number): number {
  const [height, setHeight] = useState<number | null>(null);
  useLayoutEffect(() => {
    const node = el.current;
    if (!node) return;
    const read = () => setHeight(node.clientHeight);
    read();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(read);
    ro.observe(node);
    return () => ro.disconnect();
  }, [el]);
  return fitCount(height, hasLive, reserve);
}

const query = () => new URLSearchParams(typeof location === "undefined" ? "" : location.search);

const CaptionsCloseButton = memo(function CaptionsCloseButton({ always }: { always: boolean }) {
  useUiLocale();
  return (
    <button
      type="button"
      data-captions-close=""
      aria-label={uiText("captions.close")}
      title={uiText("captions.close")}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={() => {
        if (inShell) NativeBridge.saveSettingsPatch({ captionMode: "island" }).catch(() => {});
      }}
      className={`absolute end-1.5 top-1.5 z-10 inline-flex size-[22px] items-center justify-center rounded-full bg-surface-2 text-ink-2 hover:text-ink focus-visible:opacity-100 ${always ? "opacity-100" : "opacity-0 group-hover:opacity-100"}`}
    >
      <X size={12} aria-hidden />
    </button>
  );
});

interface ViewProps {
  pairs: CaptionPair[];
  live: LiveCaptionLine | null;
  now: number;
  me: CaptionIdentity | null;
  hover: boolean;
}

function Empty() {
  return <p className="text-caption text-white/60">{uiText("captions.empty")}</p>;
}

function LeftCaptions({ pairs, live, now, me, hover }: ViewProps) {
  const page = useRef<HTMLDivElement>(null);
  const fit = useFitCaptionLines(page, !!live, 56);
  return (
    <div ref={page} data-captions="left" className="fixed inset-2 flex flex-col justify-end">
      <section
        data-hit=""
        aria-label={uiText("captions.title")}
        className="group relative flex max-h-full flex-col gap-2 rounded-[14px] bg-black/88 p-3 text-white shadow-island"
      >
        <CaptionsCloseButton always={hover} />
        <h1 className="flex items-center gap-1.5 text-caption font-bold">
          <CaptionModeIcon mode="left" size={12} />
          {uiText("captions.title")}
        </h1>
        <div className="flex min-h-0 flex-col justify-end overflow-hidden">
          {pairs.length || live ? (
            <CaptionPairList pairs={pairs} live={live} now={now} prev={fit - 1} me={me} size="panel" />
          ) : (
            <Empty />
          )}
        </div>
      </section>
    </div>
  );
}

function BelowCaptions({ pairs, live, now, me, hover }: ViewProps) {
  return (
    <div data-captions="below" className="fixed inset-2 flex flex-col items-center justify-end">
      {pairs.length || live ? (
        <section
          data-hit=""
          aria-label={uiText("captions.title")}
          className="group relative w-full rounded-[14px] bg-black/84 px-4 py-3 text-white"
        >
          <CaptionsCloseButton always={hover} />
          <CaptionPairList pairs={pairs} live={live} now={now} prev={1} me={me} size="strip" />
        </section>
      ) : null}
    </div>
  );
}

function FreeCaptions({ pairs, live, now, me, hover }: ViewProps) {
  const card = useRef<HTMLElement>(null);
  const fit = useFitCaptionLines(card, !!live, 28);
  return (
    <section
      ref={card}
      data-captions="free"
      data-hit=""
      aria-label={uiText("captions.title")}
      title={uiText("captions.drag")}
      onPointerDown={(e) => {
        if (e.button === 0 && inShell) void ShellWindow.startDragging();
      }}
      className="group fixed inset-2 flex cursor-grab flex-col justify-end overflow-hidden rounded-[16px] bg-black/90 px-3 pb-4 pt-3 text-white shadow-[0_10px_30px_rgb(0_0_0/0.6),inset_0_0_0_1px_rgb(255_255_255/0.1)]"
    >
      <span aria-hidden className="absolute start-1/2 top-1.5 h-1 w-7 -translate-x-1/2 rounded-full bg-white/25" />
      <CaptionsCloseButton always={hover} />
      {pairs.length || live ? (
        <CaptionPairList pairs={pairs} live={live} now={now} prev={fit - 1} me={me} size="panel" />
      ) : (
        <Empty />
      )}
      {/* The window grows from its bottom-right corner in every writing direction. */}
      <span
        data-captions-resize=""
        role="separator"
        aria-label={uiText("captions.resize")}
        title={uiText("captions.resize")}
        onPointerDown={(e) => {
          e.stopPropagation();
          if (e.button === 0 && inShell) void ShellWindow.startResizeDragging();
        }}
        className="absolute bottom-[5px] right-[5px] size-3 cursor-se-resize rounded-br-[4px] border-b-2 border-r-2 border-white/40"
      />
    </section>
  );
}

export function CaptionsApp() {
  const { settings, loaded } = useSettings();
  useSystemLocale(settings.uiLocale, loaded);
  const params = useMemo(query, []);
  // The native side says which mode it showed the window for; it wins until the
  // setting changes again, so the layout is right from the first frame after a
  // switch even when the settings' own event comes later.
  const [shownFor, setShownFor] = useState<{ mode: string; setting: string } | null>(null);
  const settingRef = useRef(settings.captionMode);
  settingRef.current = settings.captionMode;
  useNativeEvents((subs) => {
    if (!inShell) return;
    subs.add(NativeEvents.onCaptionMode((m) => setShownFor({ mode: m, setting: settingRef.current })));
  }, []);
  const pushed = shownFor && shownFor.setting === settings.captionMode ? shownFor.mode : null;
  const mode = normalizeCaptionMode(params.get("mode") ?? pushed ?? settings.captionMode);
  const hover = params.get("hover") === "1";

  const account = useBackend();
  const me = useMemo<CaptionIdentity | null>(() => {
    if (account.user)
      return {
        name: account.profile?.displayName || account.user.name || "",
        email: account.user.email,
        avatarUrl: account.user.avatarUrl || "",
      };
    if (!inShell && params.get("signed") === "1") return { name: "Ana", email: "", avatarUrl: "" };
    return null;
  }, [account.user, account.profile?.displayName, params]);

  useEffect(() => {
    if (!inShell) return;
    return watchHitRects((rects) => NativeBridge.setCaptionsHitRects(rects));
  }, []);

  return (
    <main data-app="captions" data-mode={mode} className="h-full">
      <CaptionsFeed mode={mode} me={me} hover={hover} />
    </main>
  );
}

/** The captions themselves: only this part of the page renders again when a caption arrives or fades. */
function CaptionsFeed({ mode, me, hover }: { mode: string; me: CaptionIdentity | null; hover: boolean }) {
  const lines = useCaptionFeed();
  const { live, voice } = useLiveCaption();
  const now = useCaptionClock(lines);
  const pairs = linePairs(freshCaptions(lines, now).slice(0, captionPairLimit(mode))).map((p) =>
    voice[p.key] !== undefined ? { ...p, voiceUntil: voice[p.key]! } : p,
  );
  const props: ViewProps = { pairs, live, now, me, hover };
  return mode === "left" ? (
    <LeftCaptions {...props} />
  ) : mode === "below" ? (
    <BelowCaptions {...props} />
  ) : mode === "free" ? (
    <FreeCaptions {...props} />
  ) : null;
}
