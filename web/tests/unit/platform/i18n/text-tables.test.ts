// The 16 text tables must agree with en-US key for key: a missing or misspelt key falls back to
// English (or shows the raw key), and a placeholder a translation drops or renames leaves the
// caller's value out or the braces on screen.
import { describe, expect, it } from "vitest";
import { uiLocales, uiTextFor, type UiLocale } from "../../../../src/platform/i18n/locale";
import { bundles } from "../../support/texts";

const uiTables = bundles.ui as Record<UiLocale, Readonly<Record<string, string>>>;

const en = uiTables["en-US"];
const enKeys = Object.keys(en);

function placeholderNames(text: string): string[] {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))].sort();
}

function family(key: string): string {
  return key.split(".", 1)[0]!;
}

describe("en-US table", () => {
  it("holds the 1,250 keys in 65 families, each family in one block", () => {
    expect(enKeys).toHaveLength(1250);
    const order: string[] = [];
    for (const k of enKeys) if (order[order.length - 1] !== family(k)) order.push(family(k));
    // A family that appears twice in the order has a key out of its block.
    expect(order).toEqual([...new Set(order)]);
    expect(order).toHaveLength(65);
  });

  it("uses only well-formed keys", () => {
    const malformed = enKeys.filter((k) => !/^[a-z][A-Za-z0-9]*(\.[A-Za-z0-9][A-Za-z0-9_-]*)+$/.test(k));
    expect(malformed).toEqual([]);
  });
});

// Every locale is checked in full: an emptied table fails rather than waiting as a to-do.
describe.each(uiLocales.filter((l) => l !== "en-US"))("%s table", (locale) => {
  const table = uiTables[locale];
  const entries = Object.entries(table);

  it("has exactly the keys of en-US, in the same order", () => {
    expect(Object.keys(table)).toEqual(enKeys);
  });

  it("carries the same placeholder names as en-US in every text", () => {
    const wrong = entries
      .filter(([k, t]) => k in en && placeholderNames(t).join() !== placeholderNames(en[k]!).join())
      .map(([k, t]) => `${k}: ${t}`);
    expect(wrong).toEqual([]);
  });

  it("has no empty text, no text equal to its key, no markup and no line break", () => {
    const bad = entries
      .filter(
        ([k, t]) =>
          t.trim() === "" ||
          t === k ||
          /<\/?[A-Za-z][^>]*>|&[A-Za-z#][A-Za-z0-9]*;/.test(t) ||
          /[\r\n\u2028\u2029]/.test(t) ||
          // a brace that is not part of a {name} placeholder
          /[{}]/.test(t.replace(/\{\w+\}/g, "")),
      )
      .map(([k, t]) => `${k}: ${JSON.stringify(t)}`);
    expect(bad).toEqual([]);
  });

  it("keeps the product name and the middle-dot separators of en-US", () => {
    const bad = entries
      .filter(([k, t]) => {
        const source = en[k] ?? "";
        return (
          (source.includes("Velmora") && !t.includes("Velmora")) || source.split("·").length !== t.split("·").length
        );
      })
      .map(([k, t]) => `${k}: ${t}`);
    expect(bad).toEqual([]);
  });

  // Texts that send the user to a button or a settings place name it with that label's own
  // words; a label reworded on its own leaves the text pointing at something that is not there.
  it.each([
    ["account.required", ["settings.title", "nav.account"]],
    ["engine.error.unauthorized", ["settings.title", "nav.account"]],
    ["engine.error.auth_required", ["settings.title", "nav.account"]],
    ["onb.skip.detail", ["settings.title", "general.setup"]],
    ["tour.15.g", ["settings.title", "tour.open"]],
    ["meeting.captions.elsewhere", ["settings.title", "nav.island", "captions.mode"]],
    ["activation.shortcut.hint", ["activation.shortcut.record"]],
    ["warn.pttNoKeys", ["nav.activation"]],
    ["vmic.linux.problem.create_failed", ["vmic.linux.create"]],
  ])("%s names %j with their labels", (key, labels) => {
    expect(labels.filter((l) => !table[key]!.includes(table[l]!))).toEqual([]);
  });

  // The sign-in window draws Quit beside its close cross: the two must not read alike, or
  // the user cannot tell ending the application from keeping it in the tray.
  it("tells Quit from Close", () => {
    const quit = table["general.quit.btn"]!;
    expect(quit).not.toBe(table["common.close"]);
    expect(table["login.close"]!.startsWith(quit)).toBe(false);
    expect(table["general.quit"]!.includes(table["common.close"]!)).toBe(false);
  });

  it("fills a numbered tour step and a detected-language line without leaving braces", () => {
    const count = uiTextFor(locale, "tour.count", { n: 3, total: 15 });
    expect(count).toContain("3");
    expect(count).toContain("15");
    expect(count).not.toMatch(/[{}]/);
    const detected = uiTextFor(locale, "uiLang.detected", { name: "Deutsch", os: "Linux" });
    expect(detected).toContain("Deutsch");
    expect(detected).toContain("Linux");
    expect(detected).not.toMatch(/[{}]/);
  });
});

describe("ar table", () => {
  // The bidirectional layout does not turn "→" round: copied from en-US into a line that reads
  // from the right, it points from the second part back to the first.
  it("points the arrows of a flow the way Arabic reads", () => {
    const ar = uiTables.ar;
    const flows = enKeys.filter((k) => en[k]!.includes("→"));
    expect(flows.length).toBeGreaterThan(0);
    expect(flows.filter((k) => ar[k]!.includes("→") || !ar[k]!.includes("←"))).toEqual([]);
  });
});
