// The close button of a card or a notice on the dark surfaces (the bar's cards,
// the rooms' cards): an X named by the caller's text, with the kit's focus ring.
// "plain" is the bare cross at the end of a card's first line, "round" the
// cross in a circle that a card header ends with.
import type { ButtonHTMLAttributes } from "react";
import { X } from "lucide-react";
import { mergeClasses } from "./classes";
import { interactiveClasses } from "./Button";

export type CloseButtonLook = "plain" | "round";

const lookClasses: Record<CloseButtonLook, string> = {
  plain: "text-white/60 hover:text-white",
  round:
    "inline-flex size-[26px] shrink-0 items-center justify-center rounded-full text-white/70 hover:bg-white/10 hover:text-white",
};

export type CloseButtonProps = Omit<
  ButtonHTMLAttributes<HTMLButtonElement>,
  "type" | "children" | "aria-label" | "title"
> & {
  /** The button's accessible name and tooltip: the caller's "Close" from its texts table. */
  label: string;
  look?: CloseButtonLook;
};

export function CloseButton({ label, look = "plain", className, ...rest }: CloseButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      className={mergeClasses(interactiveClasses, lookClasses[look], className)}
      {...rest}
    >
      <X size={14} aria-hidden />
    </button>
  );
}
