// The locale hook: first state from the page, then the application's answer,
// and the document following the setting on every rendering.
import { describe, expect, it, vi, afterEach } from "vitest";
import { act, render } from "@testing-library/react";
import { installFakeShell } from "../../support/fakeShell";
import { merged } from "../../support/texts";

afterEach(() => {
  delete window.__VELMORA__;
  vi.resetModules();
});

/** The hook in a fresh page; `tables` are the locales whose texts it has already loaded (all by default). */
async function hookWith(appInfo: unknown, languages: string[], setting?: string, tables?: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
  const shell = installFakeShell({ answers: { app_info: appInfo } });
  const T = await import("../../../../src/platform/i18n/texts");
  for (const [l, t] of Object.entries(merged)) if (!tables || tables.includes(l)) T.registerTexts(l, t);
  const { useSystemLocale } = await import("../../../../src/platform/i18n/useSystemLocale");
  const seen: ReturnType<typeof useSystemLocale>[] = [];
  function Probe({ s }: { s?: string }) {
    seen.push(useSystemLocale(s));
    return null;
  }
  const r = render(<Probe s={setting} />);
  await act(async () => {});
  return { seen, rerender: (s?: string) => r.rerender(<Probe s={s} />), shell };
}

describe("useSystemLocale", () => {
  it.each([
    ["zh_CN.UTF-8", "", [], undefined, "zh-Hans", "zh-Hans", false],
    ["in_ID", "", [], undefined, "id", "id", false],
    ["sv_SE", "sv", [], undefined, "en-US", "en-US", false],
    ["sv_SE", "sv", ["de-DE"], undefined, "de", "de", false],
    ["de_DE", "de", [], "pt-BR", "de", "pt-BR", true],
    ["de_DE", "de", [], "pt-br", "de", "de", false],
  ])(
    "system %s (lang %j, browser %j), setting %j: system %s, locale %s, manual %j",
    async (systemLocale, systemLang, browser, setting, sys, locale, manual) => {
      const { seen, shell } = await hookWith({ systemLocale, systemLang, platform: "linux" }, browser, setting);
      const last = seen[seen.length - 1]!;
      expect(shell.calls).toContainEqual({ cmd: "app_info", args: {} });
      expect({
        systemLocale: last.systemLocale,
        locale: last.locale,
        manual: last.manual,
        platform: last.platform,
      }).toEqual({ systemLocale: sys, locale, manual, platform: "linux" });
      expect(last.lang).toBe(systemLang || systemLocale.split(/[-_]/)[0]!.toLowerCase());
      expect(document.documentElement.lang).toBe(locale);
    },
  );

  it("turns the page right to left for Arabic and back for French", async () => {
    const { rerender } = await hookWith({ systemLocale: "en_US", systemLang: "en", platform: "linux" }, [], "ar");
    expect(document.documentElement.dir).toBe("rtl");
    rerender("fr");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["fr", "ltr"]);
  });

  it("loads a locale it has no table for, showing and reporting the one it had until the table is there", async () => {
    const info = { systemLocale: "en_US", systemLang: "en", platform: "linux" };
    const { seen, rerender } = await hookWith(info, [], "", ["en-US"]);
    expect(seen.at(-1)!.locale).toBe("en-US");
    rerender("fr");
    expect([seen.at(-1)!.locale, document.documentElement.lang]).toEqual(["en-US", "en-US"]);
    await vi.waitFor(() => expect([seen.at(-1)!.locale, document.documentElement.lang]).toEqual(["fr", "fr"]));
  });

  it("keeps the page's own first state when the application does not answer", async () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["nl-BE"]);
    installFakeShell({ answers: { app_info: { __error: "boom" } } });
    const T = await import("../../../../src/platform/i18n/texts");
    for (const [l, t] of Object.entries(merged)) T.registerTexts(l, t);
    const { useSystemLocale } = await import("../../../../src/platform/i18n/useSystemLocale");
    let got: ReturnType<typeof useSystemLocale> | undefined;
    function Probe() {
      got = useSystemLocale("");
      return null;
    }
    render(<Probe />);
    await act(async () => {});
    expect(got).toMatchObject({ tags: ["nl-BE"], lang: "nl", locale: "nl", systemLocale: "nl", manual: false });
  });
});
