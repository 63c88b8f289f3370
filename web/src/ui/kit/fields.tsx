// Fields: text input in its four forms and select box.
import { type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes } from "react";
import { mergeClasses } from "./classes";
import { Chevron } from "./Chevron";
import { useRowNaming } from "./rowLabel";

type FieldSize = "sm" | "md" | "lg";

const fieldLook =
  "w-full rounded-sm border border-line-strong bg-surface-2 text-ink transition-colors duration-(--dur-fast) hover:border-subtle focus:border-accent focus:outline-none disabled:cursor-not-allowed disabled:opacity-45 aria-invalid:border-danger aria-invalid:ring-1 aria-invalid:ring-danger";

const heights: Record<FieldSize, string> = {
  sm: "h-7 px-2.5 text-caption",
  md: "h-9 px-3 text-body",
  lg: "h-11 px-3 text-h3 max-sm:text-[length:var(--fs-field-touch)]",
};

const bareInput =
  "h-full min-w-0 flex-1 bg-transparent text-ink placeholder:text-subtle focus:outline-none disabled:cursor-not-allowed";

export type TextInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "size" | "prefix"> & {
  icon?: ReactNode;
  prefix?: ReactNode;
  suffix?: ReactNode;
  action?: ReactNode;
  invalid?: boolean;
  size?: FieldSize;
};

export function TextInput({ icon, prefix, suffix, action, invalid, size = "md", className, ...own }: TextInputProps) {
  const naming = useRowNaming(own);
  const rest = { ...naming, ...own };
  const ariaInvalid = invalid || rest["aria-invalid"] === true || rest["aria-invalid"] === "true" ? true : undefined;
  const iconEl = icon != null && (
    <span aria-hidden="true" className="pointer-events-none flex shrink-0 text-muted [&_svg]:size-4">
      {icon}
    </span>
  );
  const frame = (children: ReactNode) => (
    <div
      data-invalid={ariaInvalid ? "" : undefined}
      className={mergeClasses(
        fieldLook,
        heights[size],
        "flex items-center focus-within:border-accent data-[invalid]:border-danger data-[invalid]:ring-1 data-[invalid]:ring-danger",
        "px-0",
        className,
      )}
    >
      {children}
    </div>
  );

  if (action != null) {
    return frame(
      <>
        {icon != null && <span className="ms-3 flex">{iconEl}</span>}
        <input
          {...rest}
          aria-invalid={ariaInvalid}
          className={mergeClasses(bareInput, icon != null ? "ps-2.5" : "ps-3.5")}
        />
        {action}
      </>,
    );
  }
  if (prefix != null || suffix != null) {
    return frame(
      <>
        {icon != null && <span className="ms-3 flex">{iconEl}</span>}
        {prefix != null && <span className="ms-3 shrink-0 select-none text-subtle">{prefix}</span>}
        <input {...rest} aria-invalid={ariaInvalid} className={mergeClasses(bareInput, "px-1.5")} />
        {suffix != null && <span className="me-3 shrink-0 select-none text-subtle">{suffix}</span>}
      </>,
    );
  }
  const input = (
    <input
      {...rest}
      aria-invalid={ariaInvalid}
      className={mergeClasses(fieldLook, heights[size], "placeholder:text-subtle", icon != null && "ps-9", className)}
    />
  );
  if (icon == null) return input;
  return (
    <div className="relative w-full">
      <span className="pointer-events-none absolute inset-y-0 start-3 flex items-center">{iconEl}</span>
      {input}
    </div>
  );
}

const wrapperWords = new Set([
  "flex-1",
  "grow",
  "shrink",
  "shrink-0",
  "grow-0",
  "hidden",
  "block",
  "inline-flex",
  "contents",
]);
const wrapperPrefixes = [
  "w",
  "min-w",
  "max-w",
  "flex",
  "grow",
  "shrink",
  "basis",
  "self",
  "justify-self",
  "place-self",
  "col",
  "row",
  "order",
  "m",
  "mx",
  "my",
  "mt",
  "mb",
  "ml",
  "mr",
  "ms",
  "me",
];

/** Whether a class places or sizes the select's box (it then goes to the wrapper). */
export function isWrapperClass(cls: string): boolean {
  let base = cls.slice(cls.lastIndexOf(":") + 1);
  if (base.startsWith("!")) base = base.slice(1);
  if (wrapperWords.has(base)) return true;
  if (base.startsWith("-")) base = base.slice(1);
  return wrapperPrefixes.some((p) => base.startsWith(`${p}-`));
}

/** The caller's classes split between the select's wrapper and the select itself. */
export function splitSelectClasses(className: string | undefined): { wrapper: string; select: string } {
  const wrapper: string[] = [];
  const select: string[] = [];
  for (const c of (className ?? "").split(/\s+/).filter(Boolean)) (isWrapperClass(c) ? wrapper : select).push(c);
  return { wrapper: wrapper.join(" "), select: select.join(" ") };
}

export type SelectBoxProps = Omit<SelectHTMLAttributes<HTMLSelectElement>, "size"> & {
  invalid?: boolean;
  size?: FieldSize;
  wrapperClassName?: string;
};

export function SelectBox({ invalid, size = "md", wrapperClassName, className, children, ...own }: SelectBoxProps) {
  const naming = useRowNaming(own);
  const rest = { ...naming, ...own };
  const split = splitSelectClasses(className);
  return (
    <span
      data-vt-select=""
      className={mergeClasses("relative inline-flex w-full min-w-0", wrapperClassName, split.wrapper)}
    >
      <select
        {...rest}
        aria-invalid={invalid || rest["aria-invalid"] ? true : undefined}
        className={mergeClasses(
          fieldLook,
          heights[size],
          "appearance-none truncate pe-8 [&>option]:bg-surface [&>option]:text-ink peer",
          split.select,
        )}
      >
        {children}
      </select>
      <Chevron
        direction="down"
        size={14}
        className="pointer-events-none absolute end-2.5 top-1/2 -translate-y-1/2 text-subtle peer-disabled:opacity-45"
      />
    </span>
  );
}
