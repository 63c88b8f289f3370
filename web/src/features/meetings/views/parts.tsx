// Small parts of the room cards that the bar reuses: a card header, the state
// chip with its wave, person chips, round buttons and badges. Every button
// keeps its presses from the bar (which drags and toggles on pointer events).
// Names and texts from other people are always text children, never markup.
import type { ReactNode } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { CloseButton, Spinner } from "../../../ui/kit";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { languageBadge } from "../rules/meetings";
import { initials } from "../rules/rooms";

export function CardHeader({
  icon,
  title,
  action,
  onClose,
  closeLabel,
}: {
  icon?: ReactNode;
  title: ReactNode;
  action?: ReactNode;
  onClose?: () => void;
  closeLabel?: string;
}) {
  const label = closeLabel ?? uiText("lang.card.close");
  return (
    <div className="flex min-h-[26px] items-center gap-2">
      {icon ? (
        <span className="inline-flex size-4 shrink-0 items-center justify-center text-white/70">{icon}</span>
      ) : null}
      <h2 className="min-w-0 flex-1 truncate text-body font-semibold">{title}</h2>
      {action}
      {onClose ? <CloseButton look="round" label={label} onClick={onClose} {...stopBarPointer} /> : null}
    </div>
  );
}

/** Four bars; quiet at level ≤ 0.02; heights scale with min(1, level × 2.5). */
export function Wave({ level, className }: { level: number; className?: string }) {
  const quiet = !(level > 0.02);
  const amp = quiet ? 0 : Math.min(1, level * 2.5);
  const shape = [0.55, 1, 0.75, 0.45];
  return (
    <span
      aria-hidden
      data-wave={quiet ? "quiet" : "on"}
      className={`inline-flex h-3 items-center gap-[2px] ${className ?? ""}`}
    >
      {shape.map((s, i) => (
        <span
          key={i}
          className="w-[2px] rounded-full bg-current transition-[height] duration-150"
          style={{ height: `${Math.round(3 + 9 * s * amp)}px` }}
        />
      ))}
    </span>
  );
}

export type ChipTone = "live" | "busy" | "warn" | "danger" | "off";

const toneClass: Record<ChipTone, string> = {
  live: "bg-accent-soft text-accent-ink",
  busy: "bg-info-soft text-info-ink",
  warn: "bg-warning-soft text-warning-ink",
  danger: "bg-danger-soft text-danger",
  off: "bg-white/10 text-white/70",
};

/**
 * A 30 px round chip: tone, icon, label and timer. With a hover label it is a
 * button that shows the hover icon and label on hover and turns red.
 */
export function StateChip({
  tone,
  icon,
  label,
  timer,
  title,
  hoverIcon,
  hoverLabel,
  onClick,
}: {
  tone: ChipTone;
  icon?: ReactNode;
  label: string;
  timer?: string | null;
  title?: string;
  hoverIcon?: ReactNode;
  hoverLabel?: string;
  onClick?: () => void;
}) {
  const body = (
    <>
      <span className="inline-flex items-center gap-1.5 group-hover:hidden group-focus-visible:hidden">
        {icon}
        <span className="whitespace-nowrap">{label}</span>
        {timer ? <span className="tabular-nums opacity-80">{timer}</span> : null}
      </span>
      {hoverLabel ? (
        <span className="hidden items-center gap-1.5 group-hover:inline-flex group-focus-visible:inline-flex">
          {hoverIcon}
          <span className="whitespace-nowrap">{hoverLabel}</span>
        </span>
      ) : null}
    </>
  );
  const cls = `group inline-flex h-[30px] shrink-0 items-center rounded-full px-3 text-caption font-semibold ${toneClass[tone]}`;
  if (!hoverLabel || !onClick) {
    return (
      <span data-state-chip={tone} title={title} className={cls}>
        {body}
      </span>
    );
  }
  return (
    <button
      type="button"
      data-state-chip={tone}
      title={title}
      aria-label={`${label}${timer ? ` ${timer}` : ""} · ${hoverLabel}`}
      onClick={onClick}
      {...stopBarPointer}
      className={`${cls} hover:bg-danger hover:text-white focus-visible:bg-danger focus-visible:text-white`}
    >
      {body}
    </button>
  );
}

export function ChipSpinner() {
  return <Spinner className="size-3" />;
}

/** A 24 px chip with an initials circle, an icon, a name cut at 84 px and a ring while speaking. */
export function PersonChip({
  name,
  shown,
  speaking,
  icon,
}: {
  name: string;
  shown: string;
  speaking: boolean;
  icon?: ReactNode;
}) {
  return (
    <span
      data-person-chip={speaking ? "speaking" : ""}
      className={`inline-flex h-6 shrink-0 items-center gap-1 rounded-full bg-white/10 pe-2 ps-[3px] text-caption ${speaking ? "shadow-[0_0_0_1.5px_var(--accent)]" : ""}`}
    >
      <span
        aria-hidden
        className="inline-flex size-[18px] items-center justify-center rounded-full bg-white/20 text-[9px] font-semibold"
      >
        {initials(name)}
      </span>
      {icon}
      <span className="max-w-[84px] truncate">{shown}</span>
    </span>
  );
}

/** A 28 px round button; tone "off" shows danger colours, active shows the accent. */
export function CardIconButton({
  label,
  onClick,
  tone,
  active,
  children,
  attrs,
}: {
  label: string;
  onClick: () => void;
  tone?: "off";
  active?: boolean;
  children: ReactNode;
  attrs?: Record<string, string | undefined>;
}) {
  const look =
    tone === "off"
      ? "bg-danger-soft text-danger"
      : active
        ? "bg-accent-soft text-accent-ink"
        : "text-white/80 hover:bg-white/10 hover:text-white";
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={active === undefined ? undefined : active}
      onClick={onClick}
      {...stopBarPointer}
      {...attrs}
      className={`inline-flex size-7 shrink-0 items-center justify-center rounded-full ${look}`}
    >
      {children}
    </button>
  );
}

export function CardDivider() {
  return <span aria-hidden className="mx-0.5 h-4 w-px shrink-0 bg-white/15" />;
}

/** A 22 px bordered chip, strong or plain; a button when it has an action. */
export function OutlineChip({
  children,
  strong,
  title,
  onClick,
  attrs,
}: {
  children: ReactNode;
  strong?: boolean;
  title?: string;
  onClick?: () => void;
  attrs?: Record<string, string | undefined>;
}) {
  const cls = `inline-flex h-[22px] shrink-0 items-center gap-1 rounded-full border px-2 text-micro ${strong ? "border-white/40 text-white" : "border-white/15 text-white/70"}`;
  if (!onClick)
    return (
      <span title={title} className={cls} {...attrs}>
        {children}
      </span>
    );
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      {...stopBarPointer}
      className={`${cls} hover:bg-white/10`}
      {...attrs}
    >
      {children}
    </button>
  );
}

/** The short code of a language in capitals ("Auto" for "auto"). */
export function LanguageBadge({ code, dim }: { code: string; dim?: boolean }) {
  return (
    <span
      className={`inline-flex h-4 items-center rounded-[4px] px-1 text-micro font-semibold uppercase tracking-wide ${dim ? "bg-white/5 text-white/50" : "bg-white/10 text-white/85"}`}
    >
      {languageBadge(code)}
    </span>
  );
}
