// Keys of a radio group whose radios are elements of their own among other
// controls (a list of rows with actions): one tab stop, the checked radio (the
// first one when none is), and the arrows, Home and End move to another radio
// and choose it, as the segmented control's do. Keys pressed on anything other
// than a radio (a field, a row's action) are left alone.
import type { KeyboardEvent } from "react";

export type RadioMove = "next" | "prev" | "first" | "last";

const MOVES: Readonly<Record<string, RadioMove>> = {
  ArrowRight: "next",
  ArrowDown: "next",
  ArrowLeft: "prev",
  ArrowUp: "prev",
  Home: "first",
  End: "last",
};

/** Where a key moves in a radio group (this kit's segmented control and lists of rows alike), or null for any other key. */
export function radioMove(key: string): RadioMove | null {
  return Object.hasOwn(MOVES, key) ? MOVES[key]! : null;
}

/** Whether the radio at `index` of `checked` (one flag per radio) is the group's tab stop. */
export function radioTabStop(checked: readonly boolean[], index: number): boolean {
  const at = checked.indexOf(true);
  return index === (at < 0 ? 0 : at);
}

/** The radio group's key handler: put it on the element holding the radios. */
export function onRadioGroupKeyDown(e: KeyboardEvent<HTMLElement>): void {
  const move = radioMove(e.key);
  const target = e.target as HTMLElement;
  if (!move || target.getAttribute("role") !== "radio") return;
  const radios = [...e.currentTarget.querySelectorAll<HTMLElement>("[role=radio]")].filter(
    (r) => !r.hasAttribute("disabled"),
  );
  const at = radios.indexOf(target);
  if (at < 0 || radios.length === 0) return;
  e.preventDefault();
  const next =
    move === "first"
      ? 0
      : move === "last"
        ? radios.length - 1
        : (at + (move === "next" ? 1 : -1) + radios.length) % radios.length;
  const r = radios[next]!;
  r.focus();
  if (r.getAttribute("aria-checked") !== "true") r.click();
}
