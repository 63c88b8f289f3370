// Small building blocks of the sign-in window, drawn with the theme's colours.
import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";

const cx = (...c: (string | false | null | undefined)[]) => c.filter(Boolean).join(" ");

type Variant = "primary" | "secondary" | "ghost" | "white" | "danger";

export function Btn({
  variant = "secondary",
  full,
  className,
  ref,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant; full?: boolean; ref?: Ref<HTMLButtonElement> }) {
  const look: Record<Variant, string> = {
    primary: "bg-accent text-on-accent hover:bg-accent-2",
    secondary: "bg-surface-2 text-ink hover:bg-surface-3 border border-line",
    ghost: "bg-transparent text-muted hover:text-ink",
    white: "bg-white text-[#1f1f1f] hover:bg-[#f1f1f1]",
    danger: "bg-danger-soft text-danger hover:bg-danger hover:text-white",
  };
  return (
    <button
      type="button"
      ref={ref}
      {...rest}
      className={cx(
        "inline-flex h-10 items-center justify-center gap-2 rounded-md px-4 text-body font-medium transition-colors disabled:opacity-45",
        look[variant],
        full && "w-full",
        className,
      )}
    />
  );
}

export function Notice({ tone, children }: { tone: "danger" | "success" | "info"; children: ReactNode }) {
  const look = {
    danger: "bg-danger-soft text-danger",
    success: "bg-accent-soft text-accent-ink",
    info: "bg-info-soft text-info-ink",
  }[tone];
  return (
    <p role={tone === "danger" ? "alert" : "status"} className={cx("rounded-sm px-3 py-2 text-caption", look)}>
      {children}
    </p>
  );
}

export function Spinner({ className }: { className?: string }) {
  return (
    <span
      aria-hidden
      className={cx(
        "inline-block size-4 animate-spin rounded-full border-2 border-current border-t-transparent",
        className,
      )}
    />
  );
}

/** The product's mark: a rounded tile with the wave. */
export function Logo({ size = 56 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 56 56" role="img" aria-label="Velmora">
      <rect width="56" height="56" rx="14" fill="var(--accent)" />
      <path
        d="M14 30c3-8 6-8 9 0s6 8 9 0 6-8 9 0"
        fill="none"
        stroke="var(--on-accent)"
        strokeWidth="4"
        strokeLinecap="round"
      />
    </svg>
  );
}

export function GoogleMark() {
  return (
    <svg width="18" height="18" viewBox="0 0 48 48" aria-hidden>
      <path
        fill="#FFC107"
        d="M43.6 20.5H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.3-.1-2.4-.4-3.5z"
      />
      <path
        fill="#FF3D00"
        d="M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z"
      />
      <path
        fill="#4CAF50"
        d="M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2C29.2 35.1 26.7 36 24 36c-5.2 0-9.6-3.3-11.3-8l-6.5 5C9.5 39.6 16.2 44 24 44z"
      />
      <path
        fill="#1976D2"
        d="M43.6 20.5H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C37 39.2 44 34 44 24c0-1.3-.1-2.4-.4-3.5z"
      />
    </svg>
  );
}
