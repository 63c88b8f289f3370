import { describe, expect, it, vi } from "vitest";
import {
  howItWorksUrl,
  languageListView,
  normalizeQuery,
  pickEntersRecent,
  type LanguageListInput,
} from "../../../../src/features/language/languageList";
import {
  RECENT_EVENT,
  RECENT_KEY,
  pushRecentLanguage,
  readRecentLanguages,
} from "../../../../src/features/language/recent";

const NAMES: Record<string, string> = {
  pt: "Português",
  "pt-PT": "Português (Portugal)",
  en: "Inglês",
  de: "Alemão",
  fr: "Francês",
  el: "Grego",
  es: "Espanhol",
};
const base: LanguageListInput = {
  langs: ["pt", "pt-PT", "en", "de", "fr", "el", "es"],
  recent: [],
  query: "",
  name: (c) => NAMES[c] ?? c,
  locale: "pt-BR",
};

describe("language list", () => {
  it("sorts by the shown name in the locale's collation, without the excluded code", () => {
    expect(languageListView({ ...base, exclude: "pt" }).rows).toEqual(["de", "es", "fr", "el", "en", "pt-PT"]);
  });

  it.each<[string, string[]]>([
    ["  ALEMÃO ", ["de"]],
    ["deutsch", ["de"]],
    ["portugues", ["pt", "pt-PT"]],
    ["brazil", ["pt"]],
    ["pt-pt", ["pt-PT"]],
    ["ελληνικά", ["el"]],
    ["zzz", []],
  ])("a query %j matches %j", (query, rows) => {
    expect(languageListView({ ...base, query }).rows).toEqual(rows);
  });

  it("without a query: recent section of the chosen value then the recent list, shown codes only, at most 3", () => {
    const v = languageListView({ ...base, value: "fr", recent: ["fr", "xx", "de", "en", "es"], exclude: "de" });
    expect(v.recent).toEqual(["fr", "en", "es"]);
    expect(v.total).toBe(6);
    expect(languageListView({ ...base, multi: ["el", "pt"], recent: ["en"] }).recent).toEqual(["el", "pt", "en"]);
    expect(languageListView({ ...base, query: "a", recent: ["en"] }).recent).toEqual([]);
  });

  it('the first option shows without a query or when its label matches; "none" only without any match', () => {
    const first = { value: "", label: "Não traduzir", detail: "Só legendas" };
    expect(languageListView({ ...base, first }).showFirst).toBe(true);
    expect(languageListView({ ...base, first, query: "legendas" })).toMatchObject({
      showFirst: true,
      none: false,
      rows: [],
    });
    expect(languageListView({ ...base, first, query: "qqq" })).toMatchObject({ showFirst: false, none: true });
    expect(languageListView({ ...base, first, multi: [] }).firstSelected).toBe(true);
    expect(languageListView({ ...base, first, multi: ["en"] }).firstSelected).toBe(false);
    expect(languageListView({ ...base, first, value: "" }).firstSelected).toBe(true);
  });

  it("picking enters the recent list except for the first option, auto, or a code already chosen", () => {
    const first = { value: "auto", label: "Auto" };
    expect(pickEntersRecent("auto", first, null)).toBe(false);
    expect(pickEntersRecent("auto", null, null)).toBe(false);
    expect(pickEntersRecent("en", first, ["en"])).toBe(false);
    expect(pickEntersRecent("en", first, ["fr"])).toBe(true);
  });

  it("normalises queries", () => {
    expect(normalizeQuery("  Français ")).toBe("francais");
  });

  it.each<[string, string]>([
    ["en-US", "https://site.test/how-it-works#bench"],
    ["pt-BR", "https://site.test/pt/how-it-works#bench"],
    ["zh-Hans", "https://site.test/zh/how-it-works#bench"],
    ["de", "https://site.test/de/how-it-works#bench"],
  ])("how-it-works page for %s", (locale, url) => {
    expect(howItWorksUrl("https://site.test/", locale)).toBe(url);
  });
});

describe("recent languages", () => {
  it("newest first, no repeats, at most 3; auto and empty are ignored; the page hears of it", () => {
    const heard = vi.fn();
    window.addEventListener(RECENT_EVENT, heard);
    for (const c of ["en", "fr", "auto", "", "de", "en", "es"]) pushRecentLanguage(c);
    expect(readRecentLanguages()).toEqual(["es", "en", "de"]);
    expect(heard).toHaveBeenCalledTimes(5);
    window.removeEventListener(RECENT_EVENT, heard);
  });

  it.each(['{"a":1}', "[1,2]", "not json", '["en", 3]'])("an unreadable value %s reads as empty", (raw) => {
    localStorage.setItem(RECENT_KEY, raw);
    expect(readRecentLanguages()).toEqual([]);
  });
});
