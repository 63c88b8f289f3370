// Lookups against small stand-in tables, so the rules show whatever the real
// tables hold: a key falls back to en-US, then to itself; a language's name
// comes from the current locale's table only. Each test starts from a fresh
// copy of the lookup with no table loaded.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TextKey } from "../../../../src/platform/i18n/texts";

type Locale = typeof import("../../../../src/platform/i18n/locale");
type Texts = typeof import("../../../../src/platform/i18n/texts");
let L: Locale;
let T: Texts;

beforeEach(async () => {
  vi.resetModules();
  T = await import("../../../../src/platform/i18n/texts");
  L = await import("../../../../src/platform/i18n/locale");
  T.registerTexts("pl", { "lang.de": "niemiecki", "common.cancel": "Anuluj" });
  T.registerTexts("en-US", {
    "common.cancel": "Cancel",
    "common.close": "Close",
    "lang.auto": "Auto (several languages)",
  });
  L.applyLocale("pl");
});

describe("text lookup fall-back", () => {
  it.each([
    ["common.cancel", "Anuluj"],
    ["common.close", "Close"],
    ["no.such.key", "no.such.key"],
  ])("%j in a table without most keys is %j", (key, want) => {
    expect(L.uiText(key as TextKey)).toBe(want);
    expect(L.uiTextFor("pl", key as TextKey)).toBe(want);
  });

  it("an explicit locale is looked up regardless of the page's", () => {
    expect(L.uiTextFor("en-US", "common.cancel")).toBe("Cancel");
  });
});

describe("languageName without a fall-back", () => {
  it.each([
    ["de", "niemiecki"],
    ["fr", "FR"],
    ["auto", "Auto (several languages)"],
  ])("%j is %j", (code, want) => expect(L.languageName(code)).toBe(want));
});
