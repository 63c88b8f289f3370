// Every key the code names exists. Keys written as literals are checked by the
// compiler (the lookup takes only keys of the en-US tables); keys put together
// at run time go through `uiTextOf`, and for those every literal key and every
// prefix before a ${...} must be found in the tables. Two texts folders never
// define the same key, so that no feature's text silently replaces another's.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { bundles, merged } from "../../support/texts";

const root = join(import.meta.dirname, "../../../..");
const src = join(root, "src");

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return e.name === "texts" ? [] : sources(p);
    return /\.tsx?$/.test(e.name) ? [p] : [];
  });
}

const en = merged["en-US"]!;
const keys = Object.keys(en);

describe("text keys named by the code", () => {
  const named: { file: string; key: string; prefix: boolean }[] = [];
  for (const file of sources(src)) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/\buiText(?:Of|For)?\(\s*(?:[\w.]+,\s*)?(["'`])([^"'`]*)\1?/g)) {
      const [, quote, body] = m as unknown as [string, string, string];
      const at = body.indexOf("${");
      if (quote === "`" && at >= 0) named.push({ file, key: body.slice(0, at), prefix: true });
      else named.push({ file, key: body, prefix: false });
    }
  }

  it("finds the lookups it checks", () => {
    expect(named.filter((n) => n.prefix).length).toBeGreaterThan(5);
    expect(named.length).toBeGreaterThan(400);
  });

  it("names only keys and key prefixes that the en-US tables hold", () => {
    const missing = named
      .filter((n) => (n.prefix ? !keys.some((k) => k.startsWith(n.key)) : !Object.hasOwn(en, n.key)))
      .map((n) => `${relative(root, n.file)}: ${n.key}${n.prefix ? "…" : ""}`);
    expect(missing).toEqual([]);
  });
});

describe("texts folders", () => {
  it("define each key in one folder only", () => {
    const owner = new Map<string, string>();
    const twice: string[] = [];
    for (const [bundle, tables] of Object.entries(bundles)) {
      for (const key of Object.keys(tables["en-US"] ?? {})) {
        const first = owner.get(key);
        if (first) twice.push(`${key}: ${first} and ${bundle}`);
        else owner.set(key, bundle);
      }
    }
    expect(twice).toEqual([]);
  });

  it("have a table for every locale of every folder", () => {
    const locales = Object.keys(bundles.ui!).sort();
    expect(locales).toHaveLength(16);
    for (const tables of Object.values(bundles)) expect(Object.keys(tables).sort()).toEqual(locales);
  });
});
