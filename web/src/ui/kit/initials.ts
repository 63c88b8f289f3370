// A module of its own: the bar draws a profile's initials without the rest of
// the kit's display parts.
import { currentLocale } from "../../platform/i18n/locale";

/**
 * Initials of a name: the first character of the first word and, when there
 * are several, of the last; "?" when nothing is left.
 */
export function initials(name: string | null | undefined, locale: string = currentLocale()): string {
  let s = (name ?? "").split("@", 1)[0]!;
  s = s.replace(/[._-]+/g, " ").trim();
  if (!s) return "?";
  const words = s.split(/\s+/).filter((w) => /^[\p{L}\p{N}]/u.test(w));
  const first = (w: string) => Array.from(w)[0] ?? "";
  let out = words.length > 0 ? first(words[0]!) : first(s);
  if (words.length > 1) out += first(words[words.length - 1]!);
  return out.toLocaleUpperCase(locale);
}
