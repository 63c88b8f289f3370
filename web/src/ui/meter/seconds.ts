// A length in seconds as the meters and takes show it: one decimal in the
// user's locale, then " s".
import { currentLocale } from "../../platform/i18n/locale";

export function secondsText(s: number, locale: string = currentLocale()): string {
  const v = Number.isFinite(s) ? s : 0;
  let n: string;
  try {
    n = new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(v);
  } catch {
    n = v.toFixed(1);
  }
  return `${n} s`;
}
