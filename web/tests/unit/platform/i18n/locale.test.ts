import type { TextKey } from "../../../../src/platform/i18n/texts";
import { describe, expect, it } from "vitest";
import {
  applyLocale,
  isUiLocale,
  matchLocale,
  pickLocale,
  resolveLocale,
  uiText,
  uiTextFor,
} from "../../../../src/platform/i18n/locale";

describe("locale choice", () => {
  it.each([
    ["pt-BR", true],
    ["pt-br", false],
    ["pt_BR", false],
    ["zh-Hans", true],
    ["", false],
  ])("isUiLocale(%j) is %j", (v, want) => expect(isUiLocale(v)).toBe(want));

  it.each([
    ["zh-CN", "zh-Hans"],
    ["zh_TW.UTF-8", "zh-Hans"],
    ["in_ID", "id"],
    [" PT_pt ", "pt-BR"],
    ["sv_SE", undefined],
    ["ar", "ar"],
  ])("matchLocale(%j) gives %j", (tag, want) => expect(matchLocale(tag)).toBe(want));

  it.each([
    [["sv"], "en-US"],
    [["sv", "de-DE"], "de"],
    [[], "en-US"],
    ["fr-CA", "fr"],
  ] as const)("pickLocale(%j) gives %j", (tags, want) => expect(pickLocale(tags)).toBe(want));

  it.each([
    ["pt-BR", ["de_DE.UTF-8"], "pt-BR"],
    ["", ["zh_HK"], "zh-Hans"],
    ["klingon", ["fr_FR"], "fr"],
    ["pt-br", ["sv"], "en-US"],
  ])("resolveLocale(%j, %j) gives %j", (setting, tags, want) => expect(resolveLocale(setting, tags)).toBe(want));
});

describe("text lookup", () => {
  it("fills only the placeholders it has values for, in one pass", () => {
    expect(uiText("lang.swap", { mine: "{target}" })).toBe("Swap: I speak {target}, translate to {target}");
    expect(uiText("uiLang.detected", { name: "Deutsch", os: "Linux" })).toBe("Deutsch · detected from Linux");
  });

  it("answers the locale's own text, and the key itself for an unknown key", () => {
    expect(uiTextFor("pt-BR", "common.cancel")).toBe("Cancelar");
    expect(uiTextFor("pt-BR", "no.such.key" as TextKey)).toBe("no.such.key");
  });

  it("marks the document with the locale and its direction", () => {
    applyLocale("ar");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["ar", "rtl"]);
    applyLocale("fr");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["fr", "ltr"]);
  });
});
