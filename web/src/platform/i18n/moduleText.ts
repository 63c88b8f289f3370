// Lookup in a module's own text table (the camera's, the avatar picker's): the same rule as the
// interface tables — the locale's text, else English, else the key itself — so that a text a
// translation lacks still reads in English rather than as a dotted key.
import { fallbackLocale, type TextValues, type UiLocale } from "./locale";

export type ModuleTables = Readonly<Record<UiLocale, Readonly<Record<string, string>>>>;

const placeholder = /\{(\w+)\}/g;

export function moduleTextFor(tables: ModuleTables, locale: string, key: string, values?: TextValues): string {
  const table = Object.hasOwn(tables, locale) ? tables[locale as UiLocale] : undefined;
  let text: string;
  if (table && Object.hasOwn(table, key)) text = table[key]!;
  else if (Object.hasOwn(tables[fallbackLocale], key)) text = tables[fallbackLocale][key]!;
  else text = key;
  if (!values) return text;
  // One pass: braces that a value brings in are left as they are.
  return text.replace(placeholder, (whole, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}
