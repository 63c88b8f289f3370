// The class joiner against the classic merger (tailwind-merge with the theme's
// scales): for every utility written in the source tree, alone and against
// every other one of the same variants in both orders, both keep the same classes. A utility added
// to the tree whose kind the joiner misreads fails here by name.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { extendTailwindMerge } from "tailwind-merge";
import { mergeClasses } from "../../../src/ui/kit/classes";

const classic = extendTailwindMerge({
  extend: {
    theme: {
      text: ["micro", "caption", "body", "h3", "h2", "h1", "stat", "display"],
      radius: ["pill", "sheet"],
      shadow: ["card", "float", "island"],
      font: ["head", "body", "mono"],
    },
  },
});

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.tsx?$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

/** Every word of every string in the tree that the classic merger takes for a utility. */
function utilities(): string[] {
  const words = new Set<string>();
  // (The joiner's own tables name groups, not utilities.)
  for (const file of sources(resolve(import.meta.dirname, "../../../src")).filter((f) => !f.endsWith("classes.ts"))) {
    for (const m of readFileSync(file, "utf8").matchAll(/"([^"\n]*)"|'([^'\n]*)'|`([^`]*)`/g))
      for (const w of (m[1] ?? m[2] ?? m[3] ?? "").split(/\s+/))
        if (/^[\w!*@[(-].*[\w\])!]$/.test(w) && !w.includes("${")) words.add(w);
  }
  // A utility the classic merger knows collapses when repeated.
  return [...words].filter((w) => classic(`${w} ${w}`) === w).sort();
}

describe("mergeClasses against the classic merger", () => {
  const all = utilities();

  it("finds the tree's utilities", () => {
    for (const w of ["px-3", "text-caption", "hover:bg-surface-3", "rounded-pill", "shadow-card", "size-4"])
      expect(all).toContain(w);
  });

  it("keeps what the classic merger keeps, for every pair of the tree's utilities", () => {
    // Utilities of different variants never clear each other: pairs are
    // taken among those of the same variants (in any order).
    const byVariants = new Map<string, string[]>();
    for (const w of all) {
      const variants = w.split(":").slice(0, -1).sort().join(":");
      byVariants.set(variants, [...(byVariants.get(variants) ?? []), w]);
    }
    const differ: string[] = [];
    for (const same of byVariants.values()) {
      for (const [a, b] of same.flatMap((a) => same.map((b) => [a, b]))) {
        const list = `${a} ${b}`;
        if (mergeClasses(list) !== classic(list)) differ.push(`${list} → ${mergeClasses(list)} ≠ ${classic(list)}`);
      }
    }
    expect(byVariants.size).toBeGreaterThan(1);
    expect(differ.slice(0, 20)).toEqual([]);
  });
});
