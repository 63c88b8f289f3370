// With every shipped table complete, the fall-back order only shows with tables that lack a
// key: a caller's misspelt key, or a key that a newer build adds before its translations.
import { afterEach, describe, expect, it, vi } from "vitest";

const empty = {};
const fixture = {
  "pt-BR": { "common.cancel": "Cancelar" },
  "en-US": { "common.cancel": "Cancel", "lang.auto": "Auto (several languages)" },
  es: empty,
  fr: empty,
  de: empty,
  it: empty,
  nl: empty,
  pl: empty,
  tr: empty,
  ru: empty,
  ja: empty,
  "zh-Hans": empty,
  ko: empty,
  hi: empty,
  id: empty,
  ar: empty,
};

afterEach(() => {
  vi.doUnmock("../../../../src/platform/i18n/tables");
  vi.resetModules();
});

describe("text lookup fall-back", () => {
  it("uses the locale's text, then en-US, then the key", async () => {
    vi.resetModules();
    vi.doMock("../../../../src/platform/i18n/tables", () => ({ uiTables: fixture }));
    const { uiTextFor } = await import("../../../../src/platform/i18n/locale");
    expect(uiTextFor("pt-BR", "common.cancel")).toBe("Cancelar");
    expect(uiTextFor("pt-BR", "lang.auto")).toBe("Auto (several languages)");
    expect(uiTextFor("pt-BR", "no.such.key")).toBe("no.such.key");
    expect(uiTextFor("not-a-locale", "common.cancel")).toBe("Cancel");
  });
});
