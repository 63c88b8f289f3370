// The two buttons that answer a question: one that keeps things as they are,
// then one that goes ahead, in the tone of what it does. The confirmation
// sheet (./dialogs) and every question a view asks in place (signing out,
// leaving a meeting) draw these; "bar" is their look on the bar's dark cards.
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Button, type ButtonSize, type ButtonVariant } from "./Button";
import { mergeClasses } from "./classes";

export type ConfirmTone = ButtonVariant;
export type ConfirmButtonsLook = "plain" | "bar";

type Attrs = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onClick" | "children" | "className" | "disabled">;

export type ConfirmButtonsProps = {
  cancelLabel: ReactNode;
  confirmLabel: ReactNode;
  onCancel: () => void;
  onConfirm: () => void;
  /** The confirming button's variant ("plain" look): danger unless the step is a harmless one. */
  tone?: ConfirmTone;
  /** What was confirmed is running: the confirming button shows its spinner and neither can be pressed. */
  busy?: boolean;
  /** The confirming button cannot be pressed now; Cancel still can. */
  disabled?: boolean;
  size?: ButtonSize;
  look?: ConfirmButtonsLook;
  /** Classes of both buttons (their height in a sheet, say). */
  buttonClassName?: string;
  /** Attributes of both buttons: a bar control's guard against dragging the bar. */
  attrs?: Attrs;
  /** Attributes of the confirming button alone (what tests find it by). */
  confirmAttrs?: Record<`data-${string}`, string>;
};

const barSizes: Record<ButtonSize, string> = { sm: "h-7 px-3", md: "h-8 px-3.5", lg: "h-9 px-4" };

export function ConfirmButtons({
  cancelLabel,
  confirmLabel,
  onCancel,
  onConfirm,
  tone = "danger",
  busy,
  disabled,
  size = "md",
  look = "plain",
  buttonClassName,
  attrs,
  confirmAttrs,
}: ConfirmButtonsProps) {
  const bar = look === "bar";
  const shape = bar && mergeClasses("rounded-pill text-caption", barSizes[size]);
  return (
    <>
      <Button
        {...attrs}
        variant="ghost"
        size={size}
        disabled={busy}
        onClick={onCancel}
        className={mergeClasses(
          shape,
          bar && "bg-white/10 text-white hover:bg-white/15 hover:text-white",
          buttonClassName,
        )}
      >
        {cancelLabel}
      </Button>
      <Button
        {...attrs}
        {...confirmAttrs}
        variant={tone}
        size={size}
        loading={busy}
        disabled={disabled}
        onClick={onConfirm}
        className={mergeClasses(
          shape,
          bar && "bg-danger text-white hover:bg-danger hover:brightness-110",
          buttonClassName,
        )}
      >
        {confirmLabel}
      </Button>
    </>
  );
}
