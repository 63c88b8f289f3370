// Lint of the front end: TypeScript's recommended rules, the rules of hooks as
// errors, the layer rule (tools/eslint-layers.js) and no import circles
// (tools/eslint-cycles.js). Formatting is Prettier's.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import layers from "./tools/eslint-layers.js";
import cycles from "./tools/eslint-cycles.js";

export default tseslint.config(
  { ignores: ["dist/", ".test-dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "react-hooks": reactHooks, layers, cycles },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "layers/downward": "error",
      "cycles/no-cycle": "error",
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" },
      ],
      "@typescript-eslint/consistent-type-imports": [
        "error",
        { fixStyle: "inline-type-imports", disallowTypeAnnotations: false },
      ],
    },
  },
  {
    // Browser tests hand values in and out of the page, where the page's own
    // globals (the stub's call log, the shell) carry no types.
    files: ["tests/browser/**"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
);
