// What the bar draws: the island container that springs to its content's size,
// the card wrapper of the column under it, and the island's small buttons.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { motion, useReducedMotion } from "motion/react";
import { X } from "lucide-react";
import { uiText } from "../../shared/i18n/locale";
import { stopBarPointer } from "../../shared/captions/views";
import { ISLAND_MIN } from "../rules";

export function DynamicIsland({
  view, compact, compactClassName, islandRef, children, title, handlers,
}: {
  view: string | null;
  compact?: ReactNode;
  compactClassName?: string;
  islandRef?: React.Ref<HTMLDivElement>;
  children?: ReactNode;
  title?: string;
  handlers?: React.HTMLAttributes<HTMLDivElement>;
}) {
  const inner = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const reduce = useReducedMotion();
  useLayoutEffect(() => {
    const el = inner.current;
    if (!el) return;
    const measure = () => setSize({ w: el.offsetWidth, h: el.offsetHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const target = size ?? ISLAND_MIN;
  return (
    <motion.div
      ref={islandRef}
      data-island=""
      data-view={view ?? "compact"}
      role="status"
      aria-live="polite"
      title={title}
      {...(handlers as object)}
      initial={false}
      animate={{ width: target.w, height: target.h }}
      transition={reduce ? { duration: 0 } : { type: "spring", duration: 0.8, bounce: 0.2 }}
      className="relative overflow-hidden rounded-[32px] bg-black text-white shadow-[0_8px_30px_rgba(0,0,0,0.35),inset_0_0_0_1px_rgba(255,255,255,0.08)]"
      style={{ minWidth: ISLAND_MIN.w, minHeight: ISLAND_MIN.h }}
    >
      <div ref={inner} className="absolute start-0 top-0 w-max">
        {view === null && compact ? (
          <div className={`min-h-[37px] min-w-[126px] ${compactClassName ?? ""}`}>{compact}</div>
        ) : (
          children
        )}
      </div>
    </motion.div>
  );
}

export function IslandCard({
  width, align = "center", maxHeight, children, attrs,
}: {
  width: number;
  align?: "left" | "center" | "right";
  maxHeight?: number;
  children: ReactNode;
  attrs?: Record<string, string>;
}) {
  const reduce = useReducedMotion();
  const [scrolled, setScrolled] = useState(false);
  const justify = align === "left" ? "justify-start" : align === "right" ? "justify-end" : "justify-center";
  return (
    <motion.div
      className={`flex w-[660px] pt-2 ${justify}`}
      initial={reduce ? { opacity: 0 } : { opacity: 0, y: 6 }}
      animate={reduce ? { opacity: 1, transition: { duration: 0.12 } } : { opacity: 1, y: 0, transition: { duration: 0.16 } }}
      exit={reduce ? { opacity: 0, transition: { duration: 0.08 } } : { opacity: 0, y: 6, transition: { duration: 0.12 } }}
    >
      <div data-pop-card="" {...attrs} className="rounded-[20px] bg-black p-3 text-white shadow-[0_8px_30px_rgba(0,0,0,0.35)]" style={{ width }}>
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
    </motion.div>
  );
}

export function IslandIconButton({ label, active, onClick, children, attrs }: { label: string; active?: boolean; onClick: () => void; children: ReactNode; attrs?: Record<string, string | undefined> }) {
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

export function IslandCloseButton({ open, onClick, small }: { open: boolean; onClick: () => void; small?: boolean }) {
  return (
    <button
      type="button"
      data-pop-trigger=""
      aria-label={uiText("island.close")}
      title={uiText("island.close")}
      aria-expanded={open}
      onClick={onClick}
      {...stopBarPointer}
      className={`inline-flex shrink-0 items-center justify-center rounded-full text-white/80 hover:bg-white/15 hover:text-white ${small ? "size-3.5" : "size-7"}`}
    >
      <X size={small ? 10 : 14} />
    </button>
  );
}
