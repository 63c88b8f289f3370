// What a language list shows for a query: the first option, the recent
// section, and the matching languages sorted by their names.

import { ENGINE_LANGUAGES, LANGUAGE_SEARCH_WORDS } from "../engine";

export interface FirstOption {
  value: string;
  label: string;
  detail?: string;
}

export interface LanguageListInput {
  langs?: readonly string[];
  exclude?: string | null;
  value?: string | null;
  /** The chosen codes when several may be chosen. */
  multi?: readonly string[] | null;
  recent: readonly string[];
  query: string;
  first?: FirstOption | null;
  name: (code: string) => string;
  locale: string;
}

export interface LanguageListView {
  showFirst: boolean;
  firstSelected: boolean;
  /** Codes of the recent section; empty with a query. */
  recent: string[];
  /** How many languages the list holds (the "all" heading's count). */
  total: number;
  rows: string[];
  /** Nothing matched the query. */
  none: boolean;
}

export function normalizeQuery(text: string): string {
  return text
    .trim()
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .toLowerCase();
}

export function languageListView(i: LanguageListInput): LanguageListView {
  const collator = new Intl.Collator(i.locale);
  const shown = (i.langs ?? ENGINE_LANGUAGES)
    .filter((c) => c !== i.exclude)
    .sort((a, b) => collator.compare(i.name(a), i.name(b)));
  const q = normalizeQuery(i.query);
  const matches = (c: string) => normalizeQuery(`${i.name(c)} ${LANGUAGE_SEARCH_WORDS[c] ?? ""} ${c}`).includes(q);
  const rows = q ? shown.filter(matches) : shown;
  const showFirst = !!i.first && (!q || normalizeQuery(`${i.first.label} ${i.first.detail ?? ""}`).includes(q));
  const recent: string[] = [];
  if (!q) {
    const chosen = i.multi ? [...i.multi] : i.value ? [i.value] : [];
    for (const c of [...chosen, ...i.recent]) {
      if (recent.length >= 3) break;
      if (shown.includes(c) && !recent.includes(c)) recent.push(c);
    }
  }
  return {
    showFirst,
    firstSelected: !!i.first && (i.multi ? i.multi.length === 0 : i.value === i.first.value),
    recent,
    total: shown.length,
    rows,
    none: !!q && rows.length === 0 && !showFirst,
  };
}

export function isSelected(
  code: string,
  value: string | null | undefined,
  multi: readonly string[] | null | undefined,
): boolean {
  return multi ? multi.includes(code) : code === value;
}

/** Whether picking the row enters the recent list: not the first option, not a code already chosen. */
export function pickEntersRecent(
  code: string,
  first: FirstOption | null | undefined,
  multi: readonly string[] | null | undefined,
): boolean {
  if (first && code === first.value) return false;
  if (multi && multi.includes(code)) return false;
  return code !== "" && code !== "auto";
}

/** The maker's public page explaining the scores, at its benchmark section, in the locale's version. */
export function howItWorksUrl(siteUrl: string, locale: string): string {
  const prefix = locale === "en-US" ? "" : locale === "pt-BR" ? "pt/" : locale === "zh-Hans" ? "zh/" : `${locale}/`;
  return `${siteUrl.replace(/\/+$/, "")}/${prefix}how-it-works#bench`;
}
