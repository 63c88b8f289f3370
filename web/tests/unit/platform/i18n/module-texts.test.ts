// The camera's own texts (its panel's "cam." keys, the avatar picker's "av." keys) follow the
// rules of the interface tables: every locale holds exactly the en-US keys with the same
// placeholders, and the one lookup falls back to English, then to the key.
import { afterEach, describe, expect, it } from "vitest";
import { applyLocale, uiLocales, uiText, uiTextFor } from "../../../../src/platform/i18n/locale";
import type { TextKey } from "../../../../src/platform/i18n/texts";
import { formatDelaySeconds } from "../../../../src/features/camera/delay";
import { aiLabel } from "../../../../src/features/camera/rules/camera";
import { bundles } from "../../support/texts";

type Tables = Record<(typeof uiLocales)[number], Readonly<Record<string, string>>>;
const only = (prefix: string): Tables =>
  Object.fromEntries(
    Object.entries(bundles["features/camera"]!).map(([l, t]) => [
      l,
      Object.fromEntries(Object.entries(t).filter(([k]) => k.startsWith(prefix))),
    ]),
  ) as Tables;
const camTexts = only("cam.");
const avTexts = only("av.");
const camText = (key: string, values?: Record<string, unknown>) => uiText(key as TextKey, values);
const camTextFor = (locale: string, key: string, values?: Record<string, unknown>) =>
  uiTextFor(locale, key as TextKey, values);
const avText = camText;
const avTextFor = camTextFor;

function placeholderNames(text: string): string {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))].sort().join();
}

const modules: [string, Tables, number][] = [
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
    ).filter(([key, words]) => !t[key]!.includes(words!));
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
