// The language card's other languages and the page its next opening starts on.
import { describe, expect, it } from "vitest";
import {
  cleanOtherLanguages,
  setLangCardPage,
  requestedLangCardPage,
  forgetLangCardPage,
  toggleOtherLanguage,
} from "../../../../src/features/language";

describe("other languages", () => {
  it("cleans a stored list: trimmed, no auto, no own language, no repeats, three at most", () => {
    expect(cleanOtherLanguages([" en ", "auto", "pt", "en", "", 3, "es", "fr", "de"], "pt")).toEqual([
      "en",
      "es",
      "fr",
    ]);
  });

  it("toggles: auto empties, a listed code goes, a fourth is refused", () => {
    expect(toggleOtherLanguage(["en"], "auto")).toEqual([]);
    expect(toggleOtherLanguage(["en", "es"], "en")).toEqual(["es"]);
    expect(toggleOtherLanguage(["en", "es"], "fr")).toEqual(["en", "es", "fr"]);
    expect(toggleOtherLanguage(["en", "es", "fr"], "de")).toBe("full");
  });

  it("a requested page holds for every render until the mounted card forgets it", () => {
    setLangCardPage("voice");
    expect(requestedLangCardPage()).toBe("voice");
    expect(requestedLangCardPage()).toBe("voice");
    forgetLangCardPage();
    expect(requestedLangCardPage()).toBe("home");
  });
});
