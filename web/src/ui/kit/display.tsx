// Display pieces: cards, settings groups and rows, badges, key caps, status
// dots, quality pills, progress bars, notices, empty states, avatars and the
// product mark.
import { createContext, useContext, useId } from "react";
import type { AnchorHTMLAttributes, ComponentType, HTMLAttributes, ReactNode } from "react";
import { mergeClasses } from "./classes";
import { Chevron } from "./Chevron";
import { Switch } from "./choices";
import { initials } from "./initials";
import { RowLabelContext } from "./rowLabel";

export type CardProps = HTMLAttributes<HTMLDivElement> & { level?: 1 | 2 | 3 };

export function Card({ level = 1, className, ...rest }: CardProps) {
  return (
    <div
      className={mergeClasses(
        "rounded-lg border text-ink",
        level === 1 && "border-line bg-surface shadow-card",
        level === 2 && "border-transparent bg-surface-2",
        level === 3 && "border-transparent bg-surface-3",
        className,
      )}
      {...rest}
    />
  );
}

export type SettingsGroupProps = {
  title?: ReactNode;
  note?: ReactNode;
  id?: string;
  density?: "compact" | "comfortable";
  children?: ReactNode;
  className?: string;
};

/** The level of a settings group's heading: under the page's own top heading, or a card's title. */
export const SectionHeadingLevel = createContext<2 | 3>(3);

export function SettingsGroup({ title, note, id, density, children, className }: SettingsGroupProps) {
  const Heading = useContext(SectionHeadingLevel) === 2 ? "h2" : "h3";
  return (
    <section
      id={id}
      data-density={density}
      className={mergeClasses(
        "group/settings flex flex-col gap-2 data-[density=compact]:gap-1.5 in-data-[density=compact]:gap-1.5",
        className,
      )}
    >
      {title != null && (
        <Heading className="type-section ps-4 group-data-[density=compact]/settings:ps-3 in-data-[density=compact]:ps-3">
          {title}
        </Heading>
      )}
      <Card className="divide-y divide-line overflow-hidden group-data-[density=compact]/settings:rounded-md in-data-[density=compact]:rounded-md">
        {children}
      </Card>
      {note != null && (
        <p className="ps-4 text-caption text-muted group-data-[density=compact]/settings:ps-3 group-data-[density=compact]/settings:text-micro in-data-[density=compact]:ps-3 in-data-[density=compact]:text-micro">
          {note}
        </p>
      )}
    </section>
  );
}

export type SettingsRowProps = {
  label: ReactNode;
  detail?: ReactNode;
  icon?: ReactNode;
  value?: ReactNode;
  children?: ReactNode;
  stacked?: boolean;
  href?: string;
  linkAs?: ComponentType<AnchorHTMLAttributes<HTMLAnchorElement>>;
  onClick?: () => void;
  chevron?: boolean;
  destructive?: boolean;
  checked?: boolean;
  onCheckedChange?: (checked: boolean) => void;
  disabled?: boolean;
  wide?: boolean;
  className?: string;
};

export function SettingsRow({
  label,
  detail,
  icon,
  value,
  children,
  stacked,
  href,
  linkAs,
  onClick,
  chevron,
  destructive,
  checked,
  onCheckedChange,
  disabled,
  wide,
  className,
}: SettingsRowProps) {
  const clickable = href != null || onClick != null;
  const ids = useId();
  const labelId = `${ids}-label`;
  const detailId = detail != null ? `${ids}-detail` : undefined;
  const showChevron = chevron ?? (clickable && !destructive);
  const hasSwitch = checked !== undefined && onCheckedChange != null;
  const hasEnd = value != null || children != null || hasSwitch || showChevron;
  const body = (
    <>
      <span className="flex min-w-0 flex-1 items-center gap-3 text-start in-data-[density=compact]:gap-2">
        {icon != null && (
          <span
            aria-hidden="true"
            className="flex size-5 shrink-0 items-center justify-center text-muted [&_svg]:size-4"
          >
            {icon}
          </span>
        )}
        <span className="flex min-w-0 flex-col">
          <span id={labelId} className={mergeClasses("text-body", destructive ? "text-danger" : "text-ink")}>
            {label}
          </span>
          {detail != null && (
            <span id={detailId} className="text-caption text-muted in-data-[density=compact]:text-micro">
              {detail}
            </span>
          )}
        </span>
      </span>
      {hasEnd && (
        <span
          className={mergeClasses(
            "flex min-w-0 items-center justify-end gap-3 in-data-[density=compact]:gap-2",
            stacked ? "w-full" : !wide && "in-data-[density=compact]:max-w-[55%]",
          )}
        >
          {value != null && <span className="min-w-0 truncate text-body tabular-nums text-muted">{value}</span>}
          <RowLabelContext.Provider value={clickable ? null : { labelId, detailId }}>
            {children}
          </RowLabelContext.Provider>
          {hasSwitch && (
            <Switch
              checked={!!checked}
              onChange={onCheckedChange}
              disabled={disabled}
              label={typeof label === "string" ? label : undefined}
            />
          )}
          {showChevron && <Chevron className="text-subtle" />}
        </span>
      )}
    </>
  );
  const cls = mergeClasses(
    "flex min-h-11 w-full gap-3 px-4 py-3 text-start",
    "in-data-[density=compact]:min-h-0 in-data-[density=compact]:gap-2 in-data-[density=compact]:px-3 in-data-[density=compact]:py-2",
    stacked ? "flex-col items-stretch" : "items-center",
    clickable &&
      "cursor-default transition-colors duration-(--dur-fast) hover:bg-surface-2 active:bg-surface-3 focus-visible:shadow-[var(--focus)] focus-visible:outline-none",
    disabled && "pointer-events-none opacity-45",
    className,
  );
  if (href != null) {
    const Link = linkAs ?? "a";
    return (
      <Link href={href} aria-disabled={disabled || undefined} className={cls}>
        {body}
      </Link>
    );
  }
  if (onClick) {
    return (
      <button type="button" onClick={onClick} disabled={disabled} className={cls}>
        {body}
      </button>
    );
  }
  return <div className={cls}>{body}</div>;
}

export type BadgeVariant =
  "default" | "outline" | "accent" | "success" | "warning" | "danger" | "destructive" | "info" | "muted";

const badgeVariants: Record<BadgeVariant, string> = {
  default: "bg-surface-2 text-ink",
  outline: "border border-line-strong text-ink-2",
  accent: "bg-accent text-on-accent",
  success: "bg-accent-soft text-accent-ink",
  warning: "bg-warning-soft text-warning-ink",
  danger: "bg-danger-soft text-danger",
  destructive: "bg-danger-soft text-danger",
  info: "bg-info-soft text-info-ink",
  muted: "bg-surface-2 text-muted",
};

export function Badge({
  variant = "default",
  className,
  ...rest
}: HTMLAttributes<HTMLSpanElement> & { variant?: BadgeVariant }) {
  return (
    <span
      className={mergeClasses(
        "inline-flex h-5 shrink-0 items-center gap-1 whitespace-nowrap rounded-pill px-2 text-micro font-semibold [&_svg]:size-3",
        badgeVariants[variant],
        className,
      )}
      {...rest}
    />
  );
}

export function KeyCap({ size = "md", className, ...rest }: HTMLAttributes<HTMLElement> & { size?: "sm" | "md" }) {
  return (
    <kbd
      className={mergeClasses(
        "inline-flex items-center justify-center rounded-xs border border-line-strong bg-surface-2 font-body font-semibold text-ink",
        size === "md" ? "h-6 px-2 text-caption" : "h-[18px] px-1.5 text-micro",
        className,
      )}
      {...rest}
    />
  );
}

export type StatusTone = "ok" | "warn" | "busy" | "error" | "off";

const dotColours: Record<StatusTone, string> = {
  ok: "bg-accent",
  warn: "bg-warning",
  busy: "bg-info animate-pulse",
  error: "bg-danger",
  off: "bg-control-off",
};

export function StatusDot({
  tone = "ok",
  children,
  className,
}: {
  tone?: StatusTone;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <span
      className={mergeClasses("inline-flex items-center gap-1.5 whitespace-nowrap text-caption text-muted", className)}
    >
      <span
        aria-hidden="true"
        data-tone={tone}
        className={mergeClasses("size-[7px] shrink-0 rounded-full", dotColours[tone])}
      />
      {children}
    </span>
  );
}

export type ProgressTone = "accent" | "warning" | "danger" | "muted";

const progressTones: Record<ProgressTone, string> = {
  accent: "bg-accent",
  warning: "bg-warning",
  danger: "bg-danger",
  muted: "bg-control-off",
};

/** The reported percentage: round(clamp(value, 0, 1) × 100). */
export function progressPercent(value: number): number {
  const v = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  return Math.round(v * 100);
}

export function ProgressBar({
  value,
  tone = "accent",
  size = "sm",
  label,
  className,
}: {
  value: number;
  tone?: ProgressTone;
  size?: string;
  label?: string;
  className?: string;
}) {
  const pct = progressPercent(value);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct}
      aria-label={label}
      className={mergeClasses(
        "w-full overflow-hidden rounded-pill bg-surface-3",
        size === "sm" ? "h-1" : "h-1.5",
        className,
      )}
    >
      <div
        className={mergeClasses("h-full rounded-pill transition-[width] duration-(--dur-slow)", progressTones[tone])}
        style={{ width: `${pct}%` }}
      />
    </div>
  );
}

export type AlertVariant = "info" | "success" | "warning" | "danger" | "destructive";

const alertVariants: Record<AlertVariant, string> = {
  info: "bg-info-soft text-info-ink",
  success: "bg-accent-soft text-accent-ink",
  warning: "bg-warning-soft text-warning-ink",
  danger: "bg-danger-soft text-danger",
  destructive: "bg-danger-soft text-danger",
};

export function AlertBox({
  variant = "info",
  icon,
  children,
  className,
}: {
  variant?: AlertVariant;
  icon?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div
      role="alert"
      className={mergeClasses(
        "flex gap-2.5 rounded-md px-3.5 py-3 text-body leading-snug",
        alertVariants[variant],
        className,
      )}
    >
      {icon != null && (
        <span aria-hidden="true" className="mt-px flex shrink-0 [&_svg]:size-4">
          {icon}
        </span>
      )}
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

const emptyTones = {
  neutral: "bg-surface-2 text-muted",
  warning: "bg-warning-soft text-warning-ink",
  danger: "bg-danger-soft text-danger",
} as const;

export function EmptyState({
  icon,
  title,
  description,
  action,
  tone = "neutral",
  size = "md",
  className,
}: {
  icon?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  tone?: keyof typeof emptyTones;
  size?: "sm" | "md";
  className?: string;
}) {
  const md = size === "md";
  return (
    <div
      className={mergeClasses(
        "flex flex-col items-center text-center",
        md ? "gap-3 px-6 py-8" : "gap-2 px-4 py-5",
        className,
      )}
    >
      {icon != null && (
        <span
          aria-hidden="true"
          className={mergeClasses(
            "flex items-center justify-center rounded-full [&_svg]:size-5",
            md ? "size-11" : "size-9",
            emptyTones[tone],
          )}
        >
          {icon}
        </span>
      )}
      {title != null && <p className={mergeClasses("font-semibold text-ink", md ? "text-h3" : "text-body")}>{title}</p>}
      {description != null && (
        <p className={mergeClasses("max-w-80 leading-snug text-muted", md ? "text-body" : "text-caption")}>
          {description}
        </p>
      )}
      {action != null && <div className="mt-1 flex gap-2">{action}</div>}
    </div>
  );
}

export type AvatarSize = "xs" | "sm" | "md" | "lg" | "xl";

const avatarSizes: Record<AvatarSize, string> = {
  xs: "size-5 text-micro",
  sm: "size-6 text-micro",
  md: "size-8 text-caption",
  lg: "size-10 text-body",
  xl: "size-16 text-h1",
};

export function Avatar({
  name,
  src,
  size = "md",
  state,
  decorative,
  square,
  className,
}: {
  name: string;
  src?: string | null;
  size?: AvatarSize;
  state?: string;
  decorative?: boolean;
  square?: boolean;
  className?: string;
}) {
  const letters = initials(name);
  return (
    <span
      role={decorative ? undefined : "img"}
      aria-label={decorative ? undefined : name}
      aria-hidden={decorative || undefined}
      data-state={state}
      className={mergeClasses(
        "relative inline-flex shrink-0 items-center justify-center overflow-hidden bg-surface-3 font-semibold text-ink select-none",
        square ? "rounded-sm" : "rounded-full",
        avatarSizes[size],
        state === "speaking" && "shadow-[0_0_0_2px_var(--bg),0_0_0_4px_var(--accent)]",
        state === "muted" && "opacity-60",
        className,
      )}
    >
      {src ? (
        <img src={src} alt="" draggable={false} className="size-full object-cover" />
      ) : size === "xs" ? (
        Array.from(letters)[0]
      ) : (
        letters
      )}
    </span>
  );
}

export function BrandMark({ size = 20, className }: { size?: number; className?: string }) {
  return (
    <svg viewBox="0 0 100 100" width={size} height={size} aria-hidden="true" className={className}>
      <defs>
        <mask id="vt-ui-mark-notch">
          <rect width="100" height="100" fill="white" />
          <circle cx="74" cy="26" r="19" fill="black" />
        </mask>
      </defs>
      <circle cx="44" cy="56" r="27" fill="none" stroke="currentColor" strokeWidth="14" mask="url(#vt-ui-mark-notch)" />
      <circle cx="74" cy="26" r="12" fill="var(--accent)" />
    </svg>
  );
}
