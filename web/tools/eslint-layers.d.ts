// The lint rule that holds the layers (eslint-layers.js), as a plug-in.
import type { ESLint } from "eslint";

declare const layers: ESLint.Plugin;
export default layers;
