import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, within } from "@testing-library/react";
import {
  LanguageField,
  LanguageList,
  LanguageSheet,
  QualityBadge,
  QualityLegend,
} from "../../../../src/features/language/LangPick";
import { applyLocale } from "../../../../src/platform/i18n/locale";
import { RECENT_KEY, readRecentLanguages } from "../../../../src/features/language/recent";

const options = () =>
  Array.from(document.querySelectorAll<HTMLElement>("[data-lang-option]")).map((e) => e.dataset.langOption);

describe("LanguageList", () => {
  it("lists recent choices first, then all languages sorted by name, with the count", () => {
    localStorage.setItem(RECENT_KEY, JSON.stringify(["de", "ja"]));
    render(<LanguageList value="fr" onPick={() => {}} langs={["en", "fr", "de", "ja", "es"]} />);
    // Recent: the chosen value, then the stored list; then every language by its English name.
    expect(options()).toEqual(["fr", "de", "ja", "en", "fr", "de", "ja", "es"]);
    expect(screen.getByText("All languages · 5")).toBeTruthy();
  });

  it("searches by name, spelling without accents and native name; says when nothing matches", () => {
    render(<LanguageList onPick={() => {}} />);
    const search = screen.getByRole("searchbox");
    // The list opens with its search field focused: typing searches at once.
    expect(document.activeElement).toBe(search);
    fireEvent.input(search, { target: { value: "portugues" } });
    expect(options()).toEqual(["pt", "pt-PT"]);
    fireEvent.input(search, { target: { value: "qqqq" } });
    expect(options()).toEqual([]);
    expect(screen.getByText("No language found.")).toBeTruthy();
  });

  it("picking a row pushes it to the recent list; picking the first option does not", () => {
    const onPick = vi.fn();
    render(<LanguageList onPick={onPick} first={{ value: "auto", label: "Automatic", detail: "any language" }} />);
    fireEvent.click(document.querySelector('[data-lang-option="auto"]')!);
    fireEvent.click(document.querySelector('[data-lang-option="ko"]')!);
    expect(onPick.mock.calls).toEqual([["auto"], ["ko"]]);
    expect(readRecentLanguages()).toEqual(["ko"]);
  });

  it("with several choices: check boxes, the first option on while none is chosen", () => {
    const { rerender } = render(
      <LanguageList onPick={() => {}} multi={[]} first={{ value: "", label: "None" }} langs={["en", "fr"]} />,
    );
    const boxes = () =>
      Array.from(document.querySelectorAll<HTMLElement>("[data-lang-box]")).map((b) => b.dataset.langBox);
    expect(boxes()).toEqual(["on", "off", "off"]);
    rerender(
      <LanguageList onPick={() => {}} multi={["fr"]} first={{ value: "", label: "None" }} langs={["en", "fr"]} />,
    );
    const list = document.querySelector("[data-lang-list]") as HTMLElement;
    expect(
      within(list)
        .getAllByRole("option", { selected: true })
        .map((o) => o.dataset.langOption),
    ).toEqual(["fr", "fr"]);
  });

  it("keeps pointer presses from reaching the window", () => {
    const outer = vi.fn();
    render(
      <div onPointerDown={outer} onPointerUp={outer}>
        <LanguageList onPick={() => {}} />
      </div>,
    );
    fireEvent.pointerDown(document.querySelector('[data-lang-option="en"]')!);
    fireEvent.pointerUp(document.querySelector('[data-lang-option="en"]')!);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe("badges, legend, sheet and field", () => {
  it("shows the score with the note of the current locale", () => {
    applyLocale("pt-BR");
    render(<QualityBadge code="pt" />);
    const pill = screen.getByRole("img");
    expect(pill.textContent).toBe("94%");
    expect(pill.getAttribute("title")).toBe("Pontuação medida em testes neste idioma: 94%");
    expect(pill.dataset.quality).toBe("high");
  });

  it("has no badge for an unscored code", () => {
    const { container } = render(<QualityBadge code="auto" />);
    expect(container.innerHTML).toBe("");
  });

  it("the legend opens the how-it-works page in a new tab outside the application", () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    render(<QualityLegend />);
    fireEvent.click(screen.getByRole("button"));
    expect(open).toHaveBeenCalledWith(expect.stringMatching(/\/how-it-works#bench$/), "_blank", "noopener,noreferrer");
  });

  it("the sheet carries its markers, back and close", () => {
    const onBack = vi.fn();
    const onClose = vi.fn();
    render(<LanguageSheet backLabel="Back" onBack={onBack} onClose={onClose} title="Language" onPick={() => {}} />);
    expect(document.querySelector("[data-lang-sheet][data-no-toggle]")).toBeTruthy();
    fireEvent.click(document.querySelector("[data-sheet-back]")!);
    fireEvent.click(document.querySelector("[data-card-close]")!);
    expect([onBack.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 1]);
    expect(document.querySelector("[data-quality-legend]")).toBeTruthy();
    expect((document.querySelector("[data-lang-list]") as HTMLElement).style.maxHeight).toBe("340px");
  });

  it.each<[string, string | undefined, string]>([
    ["de", undefined, "Speak: German"],
    ["auto", "Detect", "Speak: Detect"],
  ])("the field names its value %s", (value, autoLabel, name) => {
    render(<LanguageField value={value} label="Speak" onOpen={() => {}} quality autoLabel={autoLabel} />);
    // The name says what the field is for, then all that it shows, the score included.
    const b = screen.getByRole("button");
    const squeeze = (t: string) => t.replace(/\s+/g, "");
    const score = b.querySelector("[data-quality]")?.textContent ?? "";
    expect(screen.getByRole("button", { name: (n) => squeeze(n).startsWith(squeeze(name)) && n.endsWith(score) })).toBe(
      b,
    );
    expect(b.dataset.langField).toBe(value);
    expect(b.querySelector("[data-flag]") !== null).toBe(value !== "auto");
    expect(b.querySelector("[data-quality]") !== null).toBe(value !== "auto");
  });
});
