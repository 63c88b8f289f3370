// The camera delay as it is shown.
/** A delay as seconds with exactly one decimal, rounded to the nearest 100 ms, in the locale's number format. */
export function formatDelaySeconds(ms: number, locale: string): string {
  const tenths = Math.round(ms / 100) / 10;
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(tenths);
}
