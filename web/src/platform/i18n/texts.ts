// The text tables of the page, loaded by locale on demand.
//
// Every folder named texts/ under src/ holds one file per interface locale
// (texts/en-US.ts, texts/pt-BR.ts, ...), each a map from dotted key to text.
// The build puts the files of one locale into one chunk, so a page loads the
// table of the locale it shows and no other; a later switch of locale loads
// the new table and then renders again. A built page starts with less: the
// part of its locale's table that its own code names (its start texts); the
// whole table follows when a view asks for a key outside that part.
//
// Keys are typed from the en-US files: each texts/en-US.ts adds its table's
// type to `TextTables` (a module augmentation), and `TextKey` is every key of
// them, so a key that no table holds does not compile.
import { createStore } from "../store";

/** The interface locales, each with a table of its own. */
export const uiLocales = [
  "pt-BR",
  "en-US",
  "es",
  "fr",
  "de",
  "it",
  "nl",
  "pl",
  "tr",
  "ru",
  "ja",
  "zh-Hans",
  "ko",
  "hi",
  "id",
  "ar",
] as const;

export type UiLocale = (typeof uiLocales)[number];

/** One entry per texts/en-US.ts of the tree, added by that file. */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type -- filled by declaration merging
export interface TextTables {}

/** A key of some en-US table. */
export type TextKey = { [T in keyof TextTables]: keyof TextTables[T] & string }[keyof TextTables];

export type TextTable = Readonly<Record<string, string>>;

type Source = () => Promise<{ default: TextTable }>;

// Paths are relative to the project root; the build finds them at build time.
const sources = import.meta.glob<{ default: TextTable }>("/src/**/texts/*.ts");

function sourcesOf(locale: string): Source[] {
  return Object.entries(sources)
    .filter(([path]) => path.endsWith(`/texts/${locale}.ts`))
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([, load]) => load);
}

const tables = new Map<string, TextTable>();
/** Locales whose whole table is loaded (the others hold at most a page's start texts). */
const whole = new Set<string>();
const pending = new Map<string, Promise<void>>();
/** Grows each time a table arrives. */
const version = createStore(0);

function changed(): void {
  version.set((v) => v + 1);
}

/** The merged table of a locale once it is loaded. */
export function tableOf(locale: string): TextTable | undefined {
  return tables.get(locale);
}

/** Whether the page can show `locale`: its start texts or its whole table are there. */
export function hasTexts(locale: string): boolean {
  return tables.has(locale);
}

/** Whether every text of `locale` is there, so that a key it lacks is lacking for good. */
export function hasWholeTexts(locale: string): boolean {
  return whole.has(locale);
}

function addTexts(locale: string, table: TextTable): void {
  tables.set(locale, { ...tables.get(locale), ...table });
  changed();
}

/** Adds a page's start texts: part of the locale's table, the rest loaded when a key misses. */
export function registerStartTexts(locale: string, table: TextTable): void {
  addTexts(locale, table);
}

/** Adds a locale's whole table at once (the unit tests load every table this way). */
export function registerTexts(locale: string, table: TextTable): void {
  whole.add(locale);
  addTexts(locale, table);
}

/** The page's name, from its address: "/settings.html" → "settings", "/" → "index". */
export function pageName(path: string): string {
  const last = path.slice(path.lastIndexOf("/") + 1);
  return last.endsWith(".html") ? last.slice(0, -5) : last || "index";
}

/**
 * Loads the start texts of `page` in `locale` where the build wrote them, else
 * the whole table. Rejects only when neither loads.
 */
export async function loadStartTable(locale: UiLocale, page: string): Promise<void> {
  if (tables.has(locale)) return;
  if (import.meta.env.PROD) {
    try {
      const url = `/assets/page-texts-${page}-${locale}.js`;
      const part = (await import(/* @vite-ignore */ url)) as { default?: unknown };
      if (part.default && typeof part.default === "object") {
        if (!tables.has(locale)) registerStartTexts(locale, part.default as TextTable);
        return;
      }
    } catch {
      // A page the build wrote no start texts for loads the whole table.
    }
  }
  await loadTexts(locale);
}

/**
 * Loads every text file of `locale` (once; later calls share the first load)
 * beside the start texts the page may hold already.
 * A failed load is forgotten so that a later call tries again.
 */
export function loadTexts(locale: UiLocale): Promise<void> {
  if (whole.has(locale)) return Promise.resolve();
  let p = pending.get(locale);
  if (!p) {
    p = Promise.all(sourcesOf(locale).map((load) => load())).then(
      (mods) => {
        pending.delete(locale);
        const merged: Record<string, string> = {};
        for (const m of mods) Object.assign(merged, m.default);
        registerTexts(locale, merged);
      },
      (e: unknown) => {
        pending.delete(locale);
        throw e;
      },
    );
    pending.set(locale, p);
  }
  return p;
}

/** Runs `listener` whenever a table arrives; answers the unsubscribe. */
export function subscribeTexts(listener: () => void): () => void {
  return version.subscribe(listener);
}

/** Grows each time a table arrives: a render that read it knows to render again. */
export function textsVersion(): number {
  return version.getSnapshot();
}
