// The text tables that modules carry for themselves (the camera's, the avatar picker's) follow
// the rules of the interface tables: every locale holds exactly the en-US keys with the same
// placeholders, and a lookup falls back to English, then to the key.
import { afterEach, describe, expect, it } from "vitest";
import { applyLocale, uiLocales } from "../../../../src/platform/i18n/locale";
import { moduleTextFor, type ModuleTables } from "../../../../src/platform/i18n/moduleText";
import { camText, camTextFor, camTexts, formatDelaySeconds } from "../../../../src/features/camera/texts";
import { avText, avTextFor, avTexts } from "../../../../src/features/camera/avatarTexts";
import { aiLabel } from "../../../../src/features/camera/rules/camera";

function placeholderNames(text: string): string {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))].sort().join();
}

const modules: [string, ModuleTables, number][] = [
  ["camera", camTexts, 88],
  ["avatar", avTexts, 64],
];

describe.each(modules)("%s texts", (_name, tables, keyCount) => {
  const en = tables["en-US"];
  const enKeys = Object.keys(en);

  it("hold every interface locale and the en-US key count", () => {
    expect(Object.keys(tables).sort()).toEqual([...uiLocales].sort());
    expect(enKeys).toHaveLength(keyCount);
  });

  it.each([...uiLocales])("%s has the en-US keys in order, the same placeholders, plain non-empty texts", (locale) => {
    const table = tables[locale];
    expect(Object.keys(table)).toEqual(enKeys);
    const bad = Object.entries(table)
      .filter(
        ([k, t]) =>
          t.trim() === "" ||
          t === k ||
          placeholderNames(t) !== placeholderNames(en[k] ?? "") ||
          /<\/?[A-Za-z][^>]*>|&[A-Za-z#][A-Za-z0-9]*;/.test(t) ||
          /[\r\n\u2028\u2029]/.test(t) ||
          /[{}]/.test(t.replace(/\{\w+\}/g, "")) ||
          (en[k]!.includes("Velmora") && !t.includes("Velmora")) ||
          en[k]!.split("·").length !== t.split("·").length,
      )
      .map(([k, t]) => `${k}: ${JSON.stringify(t)}`);
    expect(bad).toEqual([]);
  });
});

describe("camera texts", () => {
  afterEach(() => applyLocale("en-US"));

  // Texts that name the camera, a button or the label the video carries use that text's own
  // words: reworded on its own, the hint points the user at something that is not there.
  it.each([...uiLocales])("%s names the camera, the retry button and the video labels as shown", (locale) => {
    const t = camTexts[locale];
    const missing = (
      [
        ["cam.hint", t["cam.button"]],
        ["cam.err.inUse", t["cam.retry"]],
        ["cam.ai.setting", t["cam.ai"]],
        ["cam.mode.badge", t["cam.ai"]],
        ["cam.avatarBadge.note", aiLabel("avatar", locale)],
      ] as const
    ).filter(([key, words]) => !t[key].includes(words));
    expect(missing).toEqual([]);
    expect(t["cam.ai"]).toBe(aiLabel("translation", locale));
  });

  it("looks up in the current locale and fills only the placeholders given", () => {
    expect(camText("cam.support", { code: "V-VC05" })).toBe("code V-VC05");
    applyLocale("pt-BR");
    expect(camText("cam.retry")).toBe("Tentar de novo");
    expect(camText("cam.support", { code: "V-VC05" })).toBe("código V-VC05");
    expect(camText("cam.mode.badges", { other: 1 })).toBe("Os outros veem: {list}");
    expect(camTextFor("de", "cam.mode.badges", { list: "{code}", code: "x" })).toBe("Die anderen sehen: {code}");
  });

  it("falls back to English for an unknown locale and to the key when no table has it", () => {
    expect(camTextFor("sv", "cam.state.live")).toBe("Live");
    expect(camTextFor("ja", "cam.no.such.key")).toBe("cam.no.such.key");
  });
});

describe("avatar texts", () => {
  afterEach(() => applyLocale("en-US"));

  it.each([...uiLocales])("%s sends an empty filter back to the filter's own label", (locale) => {
    expect(avTexts[locale]["av.emptyBody"]).toContain(avTexts[locale]["av.all"]);
  });

  it("looks up in the current locale and fills only the placeholders given", () => {
    expect(avText("av.counts", { v: 3, n: 6 })).toBe("3 variations · 6 video types");
    expect(avText("av.noteTime", { n: 4 })).toBe("With 4, about {m} min before your first meeting.");
    applyLocale("pt-BR");
    expect([avText("av.title"), avText("av.step", { i: 2 }), avText("av.use")]).toEqual([
      "Avatares",
      "Passo 2 de 2",
      "Usar este avatar",
    ]);
    expect(avTextFor("xx", "av.back")).toBe("Back");
    expect(avText("av.no.such.key")).toBe("av.no.such.key");
  });
});

describe("module text fall-back", () => {
  const empty = {};
  const fixture = {
    "pt-BR": { "x.cancel": "Cancelar" },
    "en-US": { "x.cancel": "Cancel", "x.only": "English only {n}" },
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
  } satisfies ModuleTables;

  it.each([
    ["pt-BR", "x.cancel", undefined, "Cancelar"],
    ["pt-BR", "x.only", { n: 2 }, "English only 2"],
    ["pt-BR", "x.missing", { n: 2 }, "x.missing"],
    ["toString", "x.cancel", undefined, "Cancel"],
  ] as const)("%s %s %j gives %j", (locale, key, values, text) => {
    expect(moduleTextFor(fixture, locale, key, values)).toBe(text);
  });
});

describe("formatDelaySeconds", () => {
  it.each([
    [1500, "en-US", "1.5"],
    [1449, "en-US", "1.4"],
    [1450, "en-US", "1.5"],
    [0, "en-US", "0.0"],
    [49, "en-US", "0.0"],
    [4000, "en-US", "4.0"],
    [1200, "pt-BR", "1,2"],
    [1500, "de", "1,5"],
    [2960, "fr", "3,0"],
  ])("%i ms in %s is %s", (ms, locale, text) => {
    expect(formatDelaySeconds(ms, locale)).toBe(text);
  });
});
