// With every shipped table complete, the fall-back order only shows with tables that lack a
// key: a caller's misspelt key, or a key that a newer build adds before its translations.
// A page loads only its own locale; English comes on demand when a key is missing.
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
});

describe("text lookup fall-back", () => {
  it("uses the locale's text, then en-US, then the key", () => {
    T.registerTexts("pt-BR", { "common.cancel": "Cancelar" });
    T.registerTexts("en-US", { "common.cancel": "Cancel", "lang.auto": "Auto (several languages)" });
    expect(L.uiTextFor("pt-BR", "common.cancel")).toBe("Cancelar");
    expect(L.uiTextFor("pt-BR", "lang.auto")).toBe("Auto (several languages)");
    expect(L.uiTextFor("pt-BR", "no.such.key" as TextKey)).toBe("no.such.key");
    expect(L.uiTextFor("not-a-locale", "common.cancel")).toBe("Cancel");
    expect(L.uiTextFor("toString", "common.cancel")).toBe("Cancel");
  });
});

describe("loading by locale", () => {
  it("loads one locale's tables, from every texts folder, and no other", async () => {
    await T.loadTexts("de");
    expect(T.hasTexts("de")).toBe(true);
    expect(T.hasTexts("en-US")).toBe(false);
    expect(L.uiTextFor("de", "common.cancel")).toBe("Abbrechen");
    expect(L.uiTextFor("de", "cam.state.live")).not.toBe("cam.state.live");
  });

  it("shares one load between callers and tells the subscribers once it is there", async () => {
    const seen: number[] = [];
    const off = T.subscribeTexts(() => seen.push(T.textsVersion()));
    await Promise.all([T.loadTexts("fr"), T.loadTexts("fr")]);
    off();
    expect(seen).toHaveLength(1);
  });

  it("a key the locale lacks shows as the key, loads English, then reads in English", async () => {
    T.registerTexts("ja", { "common.cancel": "キャンセル" });
    expect(L.uiTextFor("ja", "common.close")).toBe("common.close");
    await vi.waitUntil(() => T.hasTexts("en-US"));
    expect(L.uiTextFor("ja", "common.close")).toBe("Close");
    expect(T.hasTexts("ko")).toBe(false);
  });

  it("a page that starts with part of its table loads the rest, and English to stand in, when a key lies outside it", async () => {
    T.registerStartTexts("de", { "common.cancel": "Abbrechen" });
    expect(T.hasTexts("de")).toBe(true);
    expect(T.hasWholeTexts("de")).toBe(false);
    expect(L.uiTextFor("de", "common.cancel")).toBe("Abbrechen");
    // Not the key while the tables are on their way: the page renders again as each arrives.
    expect(L.uiTextFor("de", "cam.state.live")).toBe("");
    await vi.waitUntil(() => T.hasWholeTexts("de") && T.hasWholeTexts("en-US"));
    expect(L.uiTextFor("de", "cam.state.live")).not.toMatch(/^(cam\.state\.live)?$/);
    expect(L.uiTextFor("de", "common.cancel")).toBe("Abbrechen");
  });

  it("English stands in for a key outside the start texts until the locale's own text is there", () => {
    T.registerStartTexts("pl", { "common.cancel": "Anuluj" });
    T.registerTexts("en-US", { "cam.state.live": "Live" });
    expect(L.uiTextFor("pl", "cam.state.live")).toBe("Live");
  });

  it("names a page by its address", () => {
    for (const [path, page] of [
      ["/", "index"],
      ["/index.html", "index"],
      ["/settings.html", "settings"],
      ["/tests/gallery/gallery.html", "gallery"],
    ])
      expect(T.pageName(path!)).toBe(page);
  });
});
