// The lint rule against import circles (eslint-cycles.js), as a plug-in.
import type { ESLint } from "eslint";

declare const cycles: ESLint.Plugin;
export default cycles;
