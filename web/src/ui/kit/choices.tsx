// Choices: the switch, the segmented control (a radio group with a sliding
// thumb), its field form with descriptions, and the range slider.
import {
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { mergeClasses } from "./classes";
import { interactiveClasses } from "./Button";
import { radioMove, type RadioMove } from "./roving";

export type SwitchProps = {
  checked: boolean;
  onChange?: (checked: boolean) => void;
  label?: string;
  size?: "sm" | "md";
  disabled?: boolean;
  /**
   * A change is on its way: the switch ignores presses but keeps the keyboard
   * focus, so the user goes on from where they were once it settles.
   */
  busy?: boolean;
  className?: string;
  id?: string;
};

export function Switch({ checked, onChange, label, size = "md", disabled, busy, className, id }: SwitchProps) {
  const md = size === "md";
  return (
    <button
      type="button"
      role="switch"
      id={id}
      aria-checked={checked}
      aria-label={label}
      aria-busy={busy || undefined}
      aria-disabled={busy || undefined}
      disabled={disabled}
      data-state={checked ? "on" : "off"}
      onClick={() => !busy && onChange?.(!checked)}
      className={mergeClasses(
        "relative inline-flex shrink-0 rounded-pill transition-colors duration-(--dur)",
        interactiveClasses,
        "duration-(--dur)",
        md ? "h-[26px] w-11" : "h-[22px] w-9",
        checked ? "bg-accent" : "bg-control-off",
        busy && "cursor-progress opacity-70",
        className,
      )}
    >
      <span
        aria-hidden="true"
        data-knob=""
        className={mergeClasses(
          "absolute top-[3px] start-[3px] rounded-full bg-white shadow-[0_1px_3px_rgb(0_0_0/35%)] transition-transform duration-(--dur) ease-out",
          md ? "size-5" : "size-4",
          checked && (md ? "translate-x-[18px] rtl:-translate-x-[18px]" : "translate-x-[14px] rtl:-translate-x-[14px]"),
        )}
      />
    </button>
  );
}

export type SegmentOption<V extends string = string> = {
  value: V;
  label: ReactNode;
  disabled?: boolean;
  description?: ReactNode;
};

export type SegmentedControlProps<V extends string = string> = {
  value: V;
  options: readonly SegmentOption<V>[];
  onChange?: (value: V) => void;
  size?: "sm" | "md";
  disabled?: boolean;
  label?: string;
  grow?: boolean;
  className?: string;
};

/**
 * Where an arrow key (or Home/End) leads among the enabled options. A value
 * that matches no enabled option counts as position -1.
 */
export function segmentTarget(enabled: readonly boolean[], current: number, key: RadioMove): number {
  const idx = enabled.map((e, i) => (e ? i : -1)).filter((i) => i >= 0);
  if (idx.length === 0) return -1;
  if (key === "first") return idx[0]!;
  if (key === "last") return idx[idx.length - 1]!;
  const pos = idx.indexOf(current);
  const n = idx.length;
  if (key === "next") return idx[(pos + 1 + n) % n]!;
  return idx[(pos - 1 + n * 2) % n]!;
}

export function SegmentedControl<V extends string>({
  value,
  options,
  onChange,
  size = "md",
  disabled,
  label,
  grow,
  className,
}: SegmentedControlProps<V>) {
  const group = useRef<HTMLDivElement>(null);
  const [thumb, setThumb] = useState<{ left: number; width: number } | null>(null);
  const chosen = options.findIndex((o) => o.value === value);

  const measure = useCallback(() => {
    const el = group.current?.querySelector<HTMLElement>(`[role=radio][aria-checked=true]`);
    const next = el ? { left: el.offsetLeft, width: el.offsetWidth } : null;
    setThumb((t) => (t?.left === next?.left && t?.width === next?.width ? t : next));
  }, []);

  // After every rendering: new labels (another language) or another writing
  // direction move the chosen segment without resizing the group.
  useLayoutEffect(() => {
    measure();
  });

  useLayoutEffect(() => {
    const el = group.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => measure());
    ro.observe(el);
    return () => ro.disconnect();
  }, [measure]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const dir = radioMove(e.key);
    if (!dir || disabled) return;
    e.preventDefault();
    const target = segmentTarget(
      options.map((o) => !o.disabled),
      chosen,
      dir,
    );
    if (target < 0) return;
    onChange?.(options[target]!.value);
    group.current?.querySelectorAll<HTMLElement>("[role=radio]")[target]?.focus();
  };

  return (
    <div
      ref={group}
      role="radiogroup"
      aria-label={label}
      aria-disabled={disabled || undefined}
      onKeyDown={onKeyDown}
      className={mergeClasses(
        "relative inline-flex rounded-sm bg-surface-2 p-[3px]",
        grow && "flex w-full",
        disabled && "opacity-45",
        className,
      )}
    >
      {thumb && (
        <span
          aria-hidden="true"
          data-thumb=""
          className="absolute top-[3px] bottom-[3px] rounded-xs bg-surface shadow-card transition-[left,width] duration-(--dur) ease-out"
          style={{ left: thumb.left, width: thumb.width }}
        />
      )}
      {options.map((o, i) => {
        const on = i === chosen;
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={on}
            data-value={o.value}
            tabIndex={on ? 0 : -1}
            disabled={disabled || o.disabled}
            onClick={() => onChange?.(o.value)}
            className={mergeClasses(
              "relative z-[1] inline-flex items-center justify-center whitespace-nowrap rounded-xs",
              interactiveClasses,
              size === "sm" ? "h-6 px-2.5 text-caption" : "h-7 px-3 text-body",
              // The unchosen options stay readable where the bar is drawn
              // translucent: its transparency dims them towards the desktop.
              on ? "font-semibold text-ink" : "text-ink-2 hover:text-ink",
              grow && "flex-1 basis-0",
            )}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export function SegmentedField<V extends string>(props: SegmentedControlProps<V>) {
  const described = props.options.some((o) => o.description != null);
  if (!described) return <SegmentedControl {...props} />;
  const chosen = props.options.find((o) => o.value === props.value);
  return (
    <div className="flex flex-col gap-1.5">
      <SegmentedControl {...props} />
      <p aria-live="polite" className="min-h-4 text-caption text-muted">
        {chosen?.description}
      </p>
    </div>
  );
}

export type RangeSliderProps = {
  value: number;
  onChange?: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  valueLabel?: ReactNode;
  label?: string;
  disabled?: boolean;
  className?: string;
};

/** The filled share of the track, as a CSS percentage. */
export function rangeFill(value: number, min: number, max: number): string {
  if (!(max > min)) return "0%";
  return `${((value - min) / (max - min)) * 100}%`;
}

export function RangeSlider({
  value,
  onChange,
  min = 0,
  max = 100,
  step = 1,
  valueLabel,
  label,
  disabled,
  className,
}: RangeSliderProps) {
  return (
    <div className={mergeClasses("flex items-center gap-2", className)}>
      <input
        type="range"
        className={mergeClasses("vt-range min-w-24 flex-1", interactiveClasses)}
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        style={{ "--vt-fill": rangeFill(value, min, max) } as CSSProperties}
        onChange={(e) => onChange?.(Number(e.currentTarget.value))}
      />
      {valueLabel != null && <span className="w-11 text-end text-caption tabular-nums text-ink-2">{valueLabel}</span>}
    </div>
  );
}
