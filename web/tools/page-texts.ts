// The texts a page loads before its first rendering: for every page of the
// build and every locale, the part of the locale's table that the page's own
// code names, written as assets/page-texts-<page>-<locale>.js. Code that a
// page loads later (a card, a panel opened on first use) finds its texts in
// the locale's whole table, which the page loads when a key is not in its part.
//
// A key is named in code as a whole string ("bar.on"), or its start is, where
// the code completes it at run time (`lang.${code}`, "issue." + code): the
// part holds every key so named and every key with such a start.
import { readFileSync, readdirSync } from "node:fs";
import { basename, join } from "node:path";
import ts from "typescript";
import type { Plugin } from "vite";

type Table = Record<string, string>;

/** The text files of the tree by locale: every src/**\/texts/<locale>.ts. */
function textFiles(src: string): Map<string, string[]> {
  const byLocale = new Map<string, string[]>();
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (basename(dir) === "texts" && e.name.endsWith(".ts")) {
        const locale = e.name.slice(0, -3);
        byLocale.set(locale, [...(byLocale.get(locale) ?? []), p].sort());
      }
    }
  };
  walk(src);
  return byLocale;
}

/** A text file's table: the file holds one object literal of strings, its default export. */
export function readTable(file: string): Table {
  const { outputText } = ts.transpileModule(readFileSync(file, "utf8"), {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  });
  const exports: { default?: unknown } = {};
  (new Function("exports", outputText) as (e: typeof exports) => void)(exports);
  const table = exports.default;
  if (!table || typeof table !== "object" || Object.values(table).some((v) => typeof v !== "string"))
    throw new Error(`${file}: not a table of texts`);
  return table as Table;
}

/** What a page's code names: whole keys, and the starts of keys it puts together at run time. */
export interface Named {
  keys: Set<string>;
  starts: Set<string>;
}

/**
 * The keys that `code` names as whole strings ("bar.on"), and the starts of
 * keys that it completes at run time: a template's head (`lang.${code}`) or a
 * string that ends in a dot ("issue." + code).
 */
export function namedTexts(code: string): Named {
  const keys = new Set<string>();
  const starts = new Set<string>();
  for (const m of code.matchAll(/["'`]([A-Za-z][\w-]*\.[\w.-]*)["'`]/g)) {
    const s = m[1]!;
    if (s.endsWith(".")) starts.add(s);
    else keys.add(s);
  }
  for (const m of code.matchAll(/`([A-Za-z][\w-]*\.[\w.-]*)\$\{/g)) starts.add(m[1]!);
  return { keys, starts };
}

/** The entries of `table` that `named` names. */
export function tablePart(table: Table, named: Named): Table {
  const part: Table = {};
  const starts = [...named.starts];
  for (const [k, v] of Object.entries(table)) if (named.keys.has(k) || starts.some((s) => k.startsWith(s))) part[k] = v;
  return part;
}

export function pageTexts(src: string): Plugin {
  return {
    name: "page-texts",
    apply: "build",
    generateBundle(_options, bundle) {
      const tables = new Map<string, Table>();
      for (const [locale, files] of textFiles(src))
        tables.set(locale, Object.assign({}, ...files.map((f) => readTable(f))) as Table);

      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== "chunk" || !chunk.isEntry || !chunk.facadeModuleId?.endsWith(".html")) continue;
        const page = basename(chunk.facadeModuleId, ".html");
        // The entry and every chunk it imports statically: what runs before the first rendering.
        const seen = new Set<string>();
        const queue = [chunk.fileName];
        const named: Named = { keys: new Set(), starts: new Set() };
        while (queue.length) {
          const name = queue.pop()!;
          if (seen.has(name)) continue;
          seen.add(name);
          const c = bundle[name];
          if (!c || c.type !== "chunk") continue;
          const n = namedTexts(c.code);
          for (const k of n.keys) named.keys.add(k);
          for (const st of n.starts) named.starts.add(st);
          queue.push(...c.imports);
        }
        for (const [locale, table] of tables)
          this.emitFile({
            type: "asset",
            fileName: `assets/page-texts-${page}-${locale}.js`,
            source: `export default ${JSON.stringify(tablePart(table, named))};\n`,
          });
      }
    },
  };
}
