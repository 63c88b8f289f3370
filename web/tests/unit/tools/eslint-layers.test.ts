// The layer rule on the imports that reach a feature: a window takes a feature
// through its index, or the views it loads on first use through the feature's
// lazy module; another feature takes it through its index alone.
import { describe, expect, it } from "vitest";
import { Linter } from "eslint";
import tseslint from "typescript-eslint";
import layers from "../../../tools/eslint-layers.js";

/** The rule's messages for one import line in the file at `path` under src/ (the files need not exist). */
function lint(path: string, line: string): string[] {
  const linter = new Linter({ configType: "flat", cwd: "/repo/web" });
  const config = [
    {
      files: ["**/*.ts", "**/*.tsx"],
      languageOptions: { parser: tseslint.parser },
      plugins: { layers },
      rules: { "layers/downward": "error" as const },
    },
  ];
  return linter.verify(line, config, { filename: `/repo/web/src/${path}` }).map((m) => m.message);
}

describe("reaching a feature", () => {
  it.each([
    ["windows/bar/a.ts", `import { x } from "../../features/engine";`, true],
    ["windows/bar/a.ts", `import { x } from "../../features/engine/index";`, true],
    ["windows/bar/island/a.tsx", `import { LazyX } from "../../../features/agenda/lazy";`, true],
    ["windows/bar/a.ts", `import type { X } from "../../features/engine/engineStore";`, false],
    ["windows/bar/a.ts", `export { x } from "../../features/engine/status";`, false],
    ["windows/bar/a.ts", `const V = () => import("../../features/agenda/views/SoonCard");`, false],
    ["features/meetings/a.ts", `import { x } from "../engine";`, true],
    ["features/meetings/a.ts", `import { x } from "../engine/status";`, false],
    ["features/meetings/a.ts", `import { LazyX } from "../agenda/lazy";`, false],
    ["features/engine/a.ts", `import { x } from "./readiness";`, true],
  ])("%s: %s → allowed %s", (path, line, allowed) => {
    const messages = lint(path, line);
    if (allowed) expect(messages).toEqual([]);
    else expect(messages).toEqual([expect.stringMatching(/only through its index/)]);
  });
});
