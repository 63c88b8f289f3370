// A step's title and text. Only the tour's tip draws them, and it loads with
// the whole text table, so this module stays out of the bar's first load and
// the steps' texts out of the bar's start texts.
import type { TextKey } from "../../platform/i18n/texts";
import { uiTextOf } from "../../platform/i18n/locale";
import type { TourStep } from "./steps";

/** A step's title key, and its text's: the step's own, or the phone's reason for not dialling. */
export function stepKeys(step: TourStep): { title: TextKey; text: TextKey } {
  return {
    title: `tour.${step.id}.t` as TextKey,
    text: step.reason && step.reasonKey ? step.reasonKey : (`tour.${step.id}.g` as TextKey),
  };
}

/**
 * A text cut around each place that shows `name`: the name at the odd places.
 * The tip sets the virtual microphone's name (the device the call app lists,
 * "Velmora Microphone") apart from the words around it, which the chip it points
 * at shares in prose ("Velmora microphone").
 */
export function aroundName(text: string, name: string): string[] {
  return name ? text.split(name).flatMap((part, i) => (i === 0 ? [part] : [name, part])) : [text];
}

/** A step's texts, with {name} the virtual microphone's name. */
export function stepTexts(step: TourStep, name: string): { title: string; text: string } {
  const keys = stepKeys(step);
  return { title: uiTextOf(keys.title, { name }), text: uiTextOf(keys.text, { name }) };
}
