// The locale hook: first state from the page, then the application's answer,
// and the document following the setting on every rendering.
import { describe, expect, it, vi, afterEach } from "vitest";
import { act, render } from "@testing-library/react";
import { installFakeShell } from "../../support/fakeShell";

afterEach(() => {
  delete window.__VELMORA__;
  vi.resetModules();
});

async function hookWith(appInfo: unknown, languages: string[], setting?: string) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
  const shell = installFakeShell({ answers: { app_info: appInfo } });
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
    // French is loaded on demand; the page turns once its table is there.
    rerender("fr");
    await vi.waitFor(() =>
      expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["fr", "ltr"]),
    );
  });

  it("keeps the page's own first state when the application does not answer", async () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["nl-BE"]);
    installFakeShell({ answers: { app_info: { __error: "boom" } } });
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
