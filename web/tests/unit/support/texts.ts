// Every text file of the tree, loaded at once for the unit tests: by bundle
// (the folder that holds a texts/ directory, "ui" or "features/camera") and
// locale, and merged per locale as a page sees them.
import type { TextTable } from "../../../src/platform/i18n/texts";

const files = import.meta.glob<{ default: TextTable }>("/src/**/texts/*.ts", { eager: true });

export const bundles: Record<string, Record<string, TextTable>> = {};
export const merged: Record<string, Record<string, string>> = {};

for (const [path, mod] of Object.entries(files).sort(([a], [b]) => a.localeCompare(b))) {
  const m = /^\/src\/(.+)\/texts\/([^/]+)\.ts$/.exec(path);
  if (!m) continue;
  const [, bundle, locale] = m as unknown as [string, string, string];
  (bundles[bundle] ??= {})[locale] = mod.default;
  Object.assign((merged[locale] ??= {}), mod.default);
}
