// Lookups against a small stand-in table, so the rules show whatever the real
// tables hold: a key falls back to en-US, then to itself; a language's name
// comes from the current locale's table only.
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";

type Locale = typeof import("../../../../src/platform/i18n/locale");
let L: Locale;

beforeEach(async () => {
  vi.resetModules();
  vi.doMock("../../../../src/ui/texts/pl", () => ({
    default: { "lang.de": "niemiecki", "common.cancel": "Anuluj" },
  }));
  L = await import("../../../../src/platform/i18n/locale");
  L.applyLocale("pl");
});

afterAll(() => {
  vi.doUnmock("../../../../src/ui/texts/pl");
  vi.resetModules();
});

describe("text lookup fall-back", () => {
  it.each([
    ["common.cancel", "Anuluj"],
    ["common.close", "Close"],
    ["no.such.key", "no.such.key"],
  ])("%j in a table without most keys is %j", (key, want) => {
    expect(L.uiText(key)).toBe(want);
    expect(L.uiTextFor("pl", key)).toBe(want);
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
