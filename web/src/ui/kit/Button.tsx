// Buttons: the text button, the square icon button and the spinner a busy
// button shows in place of its leading icon. A submit button inside a form
// whose action runs is busy until it ends.
import { useFormStatus } from "react-dom";
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { mergeClasses } from "./classes";

export type ButtonVariant = "primary" | "default" | "secondary" | "ghost" | "danger" | "destructive" | "outline";
export type ButtonSize = "sm" | "md" | "lg";

export const buttonVariantClasses: Record<ButtonVariant, string> = {
  primary: "bg-accent text-on-accent hover:bg-accent-2 active:bg-accent",
  default: "bg-accent text-on-accent hover:bg-accent-2 active:bg-accent",
  secondary: "bg-surface-2 text-ink hover:bg-surface-3",
  ghost: "bg-transparent text-ink-2 hover:bg-surface-2 hover:text-ink",
  danger: "bg-danger-soft text-danger hover:bg-danger hover:text-white",
  destructive: "bg-danger-soft text-danger hover:bg-danger hover:text-white",
  outline: "border border-line-strong bg-transparent text-ink hover:bg-surface-2",
};

const sizeClasses: Record<ButtonSize, string> = {
  sm: "h-7 px-2.5 gap-1.5 text-caption [&_svg]:size-3.5",
  md: "h-9 px-3.5 gap-2 text-body [&_svg]:size-4",
  lg: "h-11 px-5 gap-2 text-h3 [&_svg]:size-4",
};

/** What every interactive kit element shares: arrow cursor, focus ring, the disabled look. */
export const interactiveClasses =
  "cursor-default select-none transition-colors duration-(--dur-fast) focus-visible:shadow-[var(--focus)] focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-45";

/**
 * Whether a submit button is busy with its form's pending submission: any
 * submission for a button without a name; with a name, only a submission that
 * carries this button's name (and its value, when it has one).
 */
export function submitPending(
  status: { pending: boolean; data: FormData | null },
  type: string | undefined,
  name: string | undefined,
  value: unknown,
): boolean {
  if (type !== "submit" || !status.pending) return false;
  if (!name) return true;
  if (!status.data || !status.data.has(name)) return false;
  if (value === undefined || value === null) return true;
  return status.data.getAll(name).includes(String(value));
}

export function Spinner({ className }: { className?: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      aria-hidden="true"
      className={mergeClasses("size-4 animate-spin [animation-duration:1s]", className)}
    >
      <path d="M21 12a9 9 0 1 1-6.2-8.6" />
    </svg>
  );
}

type BaseButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> & {
  type?: "button" | "submit" | "reset";
  formPending?: boolean;
};

export type ButtonProps = BaseButtonProps & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: ReactNode;
  iconEnd?: ReactNode;
  block?: boolean;
  loading?: boolean;
};

export function Button({
  variant = "primary",
  size = "md",
  type = "button",
  icon,
  iconEnd,
  block,
  loading,
  formPending = true,
  disabled,
  children,
  className,
  name,
  value,
  ...rest
}: ButtonProps) {
  const status = useFormStatus();
  const busy = !!loading || (formPending && submitPending(status, type, name, value));
  return (
    <button
      type={type}
      name={name}
      value={value}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      className={mergeClasses(
        "inline-flex shrink-0 items-center justify-center whitespace-nowrap rounded-sm font-semibold",
        interactiveClasses,
        buttonVariantClasses[variant],
        sizeClasses[size],
        block && "w-full",
        className,
      )}
      {...rest}
    >
      {busy ? <Spinner /> : icon}
      {children}
      {iconEnd}
    </button>
  );
}

const iconSizeClasses: Record<ButtonSize, string> = {
  sm: "size-7 [&_svg]:size-3.5",
  md: "size-9 [&_svg]:size-4",
  lg: "size-11 [&_svg]:size-5",
};

export type IconButtonProps = BaseButtonProps & {
  label: string;
  size?: ButtonSize;
  variant?: ButtonVariant;
  active?: boolean;
  round?: boolean;
};

export function IconButton({
  label,
  size = "md",
  variant = "ghost",
  active,
  round,
  type = "button",
  formPending = true,
  disabled,
  children,
  className,
  name,
  value,
  ...rest
}: IconButtonProps) {
  const status = useFormStatus();
  const busy = formPending && submitPending(status, type, name, value);
  return (
    <button
      type={type}
      name={name}
      value={value}
      aria-label={label}
      title={label}
      aria-pressed={active === undefined ? undefined : active}
      aria-busy={busy || undefined}
      disabled={disabled || busy}
      className={mergeClasses(
        "inline-flex shrink-0 items-center justify-center",
        interactiveClasses,
        buttonVariantClasses[variant],
        iconSizeClasses[size],
        round ? "rounded-pill" : "rounded-sm",
        active && "bg-surface-3 text-ink",
        className,
      )}
      {...rest}
    >
      {busy ? <Spinner /> : children}
    </button>
  );
}
