// The lint rule against import circles, on a small tree of its own: every kind
// of import that ties two files (a plain one, a type-only one, a re-export, a
// view's import()) closes a circle that both files are told of, with the way
// back; files that only lead into a circle, and a tree without one, are clean.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { Linter } from "eslint";
import tseslint from "typescript-eslint";
import cycles from "../../../tools/eslint-cycles.js";

let root = "";
afterEach(() => rmSync(root, { recursive: true, force: true }));

/** Writes the tree under a fresh src/ and lints each file; the messages by file. */
function lint(tree: Record<string, string>): Record<string, string[]> {
  root = mkdtempSync(join(tmpdir(), "cycles-"));
  for (const [path, text] of Object.entries(tree)) {
    mkdirSync(dirname(join(root, "src", path)), { recursive: true });
    writeFileSync(join(root, "src", path), text);
  }
  const linter = new Linter({ configType: "flat", cwd: root });
  const config = [
    {
      files: ["**/*.ts", "**/*.tsx"],
      languageOptions: { parser: tseslint.parser },
      plugins: { cycles },
      rules: { "cycles/no-cycle": "error" as const },
    },
  ];
  const out: Record<string, string[]> = {};
  for (const path of Object.keys(tree)) {
    const file = join(root, "src", path);
    out[path] = linter.verify(readFileSync(file, "utf8"), config, { filename: file }).map((m) => m.message);
  }
  return out;
}

describe("import circles", () => {
  it.each([
    ["a plain import", `import { b } from "../two/b";\nexport const a = b;`],
    ["a type-only import", `import type { B } from "../two/b";\nexport type A = B;`],
    ["a re-export", `export { b } from "../two/b";`],
    ["a view loaded on first use", `export const A = () => import("../two/b");`],
  ])("%s back closes a circle that both files are told of", (_, a) => {
    const m = lint({
      "one/a.ts": a,
      "two/b.ts": `import { c } from "../c";\nexport const b = c;\nexport type B = number;`,
      "c.ts": `import { a } from "./one/a";\nexport const c = a;`,
      "d.ts": `import { a } from "./one/a";\nexport const d = a;`,
    });
    expect(m["one/a.ts"]).toEqual([
      "one/a.ts imports two/b.ts, which leads back to it (two/b.ts → c.ts → one/a.ts): move the piece both share down.",
    ]);
    expect(m["two/b.ts"]).toHaveLength(1);
    expect(m["c.ts"]).toHaveLength(1);
    expect(m["d.ts"]).toEqual([]);
  });

  it("a folder's index counts as the folder, and a tree in layers is clean", () => {
    const m = lint({
      "feature/index.ts": `export { f } from "./f";`,
      "feature/f.ts": `import { p } from "../platform";\nexport const f = p;`,
      "platform/index.ts": `export const p = 1;`,
      "page.ts": `import { f } from "./feature";\nexport default f;`,
    });
    expect(Object.values(m).flat()).toEqual([]);
    const back = lint({
      "feature/index.ts": `export { f } from "./f";`,
      "feature/f.ts": `import page from "../page";\nexport const f = page;`,
      "page.ts": `import { f } from "./feature";\nexport default f;`,
    });
    expect(back["page.ts"]).toEqual([
      "page.ts imports feature/index.ts, which leads back to it (feature/index.ts → feature/f.ts → page.ts): move the piece both share down.",
    ]);
  });
});
