// The texts a page loads before its first rendering: for every page of the
// build and every locale, the part of the locale's table whose key prefixes
// ("bar.", "island.", ...) the page's own code names, written as
// assets/page-texts-<page>-<locale>.js. Code that a page loads later (a card,
// a panel opened on first use) finds its texts in the locale's whole table,
// which the page loads when a key is not in its part.
//
// A key is named in code as a string ("bar.on") or as the start of a template
// (`lang.${code}`): every literal that starts with a known prefix and a dot
// brings that prefix's keys.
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

/** The prefix of a key: what comes before its first dot. */
const prefixOf = (key: string) => key.slice(0, key.indexOf("."));

/** The prefixes among `known` that `code` names at the start of a string or template literal. */
export function namedPrefixes(code: string, known: ReadonlySet<string>): Set<string> {
  const found = new Set<string>();
  for (const m of code.matchAll(/["'`]([A-Za-z][\w]*)\./g)) if (known.has(m[1]!)) found.add(m[1]!);
  return found;
}

/** The keys of `table` under the given prefixes. */
export function tablePart(table: Table, prefixes: ReadonlySet<string>): Table {
  const part: Table = {};
  for (const [k, v] of Object.entries(table)) if (prefixes.has(prefixOf(k))) part[k] = v;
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
      const known = new Set<string>();
      for (const t of tables.values()) for (const k of Object.keys(t)) if (k.includes(".")) known.add(prefixOf(k));

      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== "chunk" || !chunk.isEntry || !chunk.facadeModuleId?.endsWith(".html")) continue;
        const page = basename(chunk.facadeModuleId, ".html");
        // The entry and every chunk it imports statically: what runs before the first rendering.
        const seen = new Set<string>();
        const queue = [chunk.fileName];
        const prefixes = new Set<string>();
        while (queue.length) {
          const name = queue.pop()!;
          if (seen.has(name)) continue;
          seen.add(name);
          const c = bundle[name];
          if (!c || c.type !== "chunk") continue;
          for (const p of namedPrefixes(c.code, known)) prefixes.add(p);
          queue.push(...c.imports);
        }
        for (const [locale, table] of tables)
          this.emitFile({
            type: "asset",
            fileName: `assets/page-texts-${page}-${locale}.js`,
            source: `export default ${JSON.stringify(tablePart(table, prefixes))};\n`,
          });
      }
    },
  };
}
