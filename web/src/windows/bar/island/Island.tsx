// What the bar draws: the island container that springs to its content's size,
// the card wrapper of the column under it, and the island's small buttons.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { SizeSpring, useEnterLeave, useReducedMotion } from "../../../ui/motion";
import { X } from "lucide-react";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { ISLAND_MIN, ISLAND_SHRINK_HOLD_MS } from "../window/rules";

export function DynamicIsland({
  view,
  compact,
  compactClassName,
  islandRef,
  children,
  title,
  description,
  handlers,
  holdShrink = false,
}: {
  view: string | null;
  compact?: ReactNode;
  compactClassName?: string;
  islandRef?: React.Ref<HTMLDivElement>;
  children?: ReactNode;
  title?: string;
  /** What a press on the island does, for assistive technology. */
  description?: string;
  handlers?: React.HTMLAttributes<HTMLDivElement>;
  /**
   * While captions stream: a lower content of the same width waits before the
   * island follows it, and a new size is drawn at once rather than sprung.
   */
  holdShrink?: boolean;
}) {
  const inner = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const reduce = useReducedMotion();
  const hold = useRef(holdShrink);
  hold.current = holdShrink;
  useLayoutEffect(() => {
    const el = inner.current;
    if (!el) return;
    let shown: { w: number; h: number } | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const cancel = () => {
      if (timer) clearTimeout(timer);
      timer = null;
    };
    const apply = () => {
      cancel();
      const next = { w: el.offsetWidth, h: el.offsetHeight };
      if (shown && shown.w === next.w && shown.h === next.h) return;
      shown = next;
      setSize(next);
    };
    // The observer reports at most once a frame. Between two sentences the
    // live line goes and comes back a moment later: holding such a shrink
    // keeps the island from springing on every caption.
    const measure = () => {
      const w = el.offsetWidth;
      const h = el.offsetHeight;
      if (shown && shown.w === w && shown.h === h) return cancel();
      if (shown && hold.current && w === shown.w && h < shown.h) {
        timer ??= setTimeout(apply, ISLAND_SHRINK_HOLD_MS);
        return;
      }
      apply();
    };
    apply();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => {
      ro.disconnect();
      cancel();
    };
  }, []);
  const target = size ?? ISLAND_MIN;
  // The shape is animated from here rather than through props: a rendering of
  // the page (one per caption) then writes nothing to it, and only a new size
  // moves it. Before the first size it is drawn at once.
  const shape = useRef<HTMLDivElement>(null);
  const spring = useRef<SizeSpring | null>(null);
  // What the island last took a size under: a new view (the user opening or
  // closing the island) or captions starting or ending spring, while the
  // captions' own growth and shrinking under the same view is drawn at once.
  // Each spring redraws the whole island at the display's rate for most of a
  // second, which at a caption every few hundred milliseconds is most of what
  // the island draws.
  const sizedUnder = useRef({ view, streaming: holdShrink });
  useLayoutEffect(() => {
    const el = shape.current;
    if (!el) return;
    const size = { width: target.w, height: target.h };
    const before = sizedUnder.current;
    const streamed = before.view === view && before.streaming && hold.current;
    sizedUnder.current = { view, streaming: hold.current };
    // Before the first size, and when the user asks for less motion, it jumps.
    if (!spring.current || reduce) {
      spring.current ??= new SizeSpring(el, ISLAND_SPRING);
      spring.current.jump(size);
      return;
    }
    if (streamed && !spring.current.moving) {
      spring.current.jump(size);
      return;
    }
    // A new size takes over a running spring with its speed.
    spring.current.to(size);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the view is read with the size it brought, not followed
  }, [target.w, target.h, reduce]);
  useLayoutEffect(() => () => spring.current?.stop(), []);
  // The island's box takes the content's size at once, so the page around it,
  // the window size and the click-through area change once per content change.
  // What springs is the black shape drawn over that box, out of the flow: its
  // frames move no other element, run no observer and render nothing.
  return (
    <div
      ref={islandRef}
      data-island=""
      data-view={view ?? "compact"}
      role="status"
      aria-live="polite"
      title={title}
      aria-description={description}
      {...(handlers as object)}
      className="relative"
      style={{ width: Math.max(target.w, ISLAND_MIN.w), height: Math.max(target.h, ISLAND_MIN.h) }}
    >
      <div
        ref={shape}
        data-island-shape=""
        className="absolute top-0 overflow-hidden rounded-[32px] bg-black text-white shadow-[0_8px_30px_rgba(0,0,0,0.35),inset_0_0_0_1px_rgba(255,255,255,0.08)]"
        style={{ left: "50%", translate: "-50% 0", minWidth: ISLAND_MIN.w, minHeight: ISLAND_MIN.h }}
      >
        <div ref={inner} className="absolute start-0 top-0 w-max">
          {view === null && compact ? (
            <div className={`min-h-[37px] min-w-[126px] ${compactClassName ?? ""}`}>{compact}</div>
          ) : (
            children
          )}
        </div>
      </div>
    </div>
  );
}

const ISLAND_SPRING = { duration: 0.8, bounce: 0.2 };

// Cards enter with a fade and a 6-pixel rise and leave the same way; under
// reduced motion they only fade.
const CARD_MOTION = {
  hidden: { opacity: 0, transform: "translateY(6px)" },
  shown: { opacity: 1, transform: "translateY(0)" },
  enterMs: 160,
  leaveMs: 120,
  reduced: { enterMs: 120, leaveMs: 80 },
};

export function IslandCard({
  width,
  align = "center",
  maxHeight,
  children,
  attrs,
}: {
  width: number;
  align?: "left" | "center" | "right";
  maxHeight?: number;
  children: ReactNode;
  attrs?: Record<string, string>;
}) {
  const [scrolled, setScrolled] = useState(false);
  const frame = useRef<HTMLDivElement>(null);
  useEnterLeave(frame, CARD_MOTION);
  const justify = align === "left" ? "justify-start" : align === "right" ? "justify-end" : "justify-center";
  return (
    <div ref={frame} className={`flex w-[660px] pt-2 ${justify}`}>
      <div
        data-pop-card=""
        {...attrs}
        className="rounded-[20px] bg-black p-3 text-white shadow-[0_8px_30px_rgba(0,0,0,0.35)]"
        style={{ width }}
      >
        {maxHeight ? (
          <div
            data-pop-scroll=""
            data-scrolled={scrolled ? "true" : undefined}
            className="overflow-y-auto"
            style={{ maxHeight: maxHeight - 24 }}
            onScroll={(e) => setScrolled(e.currentTarget.scrollTop > 0)}
          >
            {children}
          </div>
        ) : (
          children
        )}
      </div>
    </div>
  );
}

export function IslandIconButton({
  label,
  active,
  onClick,
  children,
  attrs,
}: {
  label: string;
  active?: boolean;
  onClick: () => void;
  children: ReactNode;
  attrs?: Record<string, string | undefined>;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      data-active={active ? "" : undefined}
      onClick={onClick}
      {...stopBarPointer}
      {...attrs}
      className={`relative inline-flex size-7 shrink-0 items-center justify-center rounded-full ${active ? "bg-white/20 text-white" : "text-white/80 hover:bg-white/10 hover:text-white"}`}
    >
      {children}
    </button>
  );
}

export const IslandDivider = () => <span aria-hidden className="mx-0.5 h-4 w-px shrink-0 bg-white/15" />;

/** The island menu's button (its action's label names it). */
export function IslandCloseButton({
  label,
  open,
  onClick,
  small,
}: {
  label: string;
  open: boolean;
  onClick: () => void;
  small?: boolean;
}) {
  return (
    <button
      type="button"
      data-pop-trigger=""
      aria-label={label}
      title={label}
      aria-haspopup="menu"
      aria-expanded={open}
      onClick={onClick}
      {...stopBarPointer}
      className={`inline-flex shrink-0 items-center justify-center rounded-full text-white/80 hover:bg-white/15 hover:text-white ${small ? "size-3.5" : "size-7"}`}
    >
      <X size={small ? 10 : 14} />
    </button>
  );
}
