// Every unit test starts from a clean page: no rendered trees, the locale back to en-US.
// Every locale's texts are there from the start, as if each page had loaded them.
import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { applyLocale } from "../../src/platform/i18n/locale";
import { registerTexts } from "../../src/platform/i18n/texts";
import { merged } from "./support/texts";

for (const [locale, table] of Object.entries(merged)) registerTexts(locale, table);

afterEach(() => {
  cleanup();
  applyLocale("en-US");
  localStorage.clear();
});
