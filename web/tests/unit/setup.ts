// Every unit test starts from a clean page: no rendered trees, the locale back to en-US.
import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { applyLocale } from "../../src/platform/i18n/locale";

afterEach(() => {
  cleanup();
  applyLocale("en-US");
  localStorage.clear();
});
