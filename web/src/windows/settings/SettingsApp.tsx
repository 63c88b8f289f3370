// The settings window: a header with the brand and the version over one
// scrolling column of sections. Escape hides the window (it is never closed).
import { useEffect } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { useSettings } from "../../features/settings";
import { useEngineState } from "../../features/engine";
import { useBackend, useApplyBrand, useOrgBrand } from "../../features/account";
import { BrandLogo } from "../../ui/BrandLogo";
import { SectionHeadingLevel } from "../../ui/kit";
import { SettingsContent, useAppVersion } from "../../features/preferences";

export function SettingsApp() {
  const { settings, loaded } = useSettings();
  useSystemLocale(settings.uiLocale, loaded);
  const engine = useEngineState();
  const account = useBackend();
  const brand = useOrgBrand(account);
  const title = uiText("settings.title");
  useApplyBrand(brand, title);
  const version = useAppVersion();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (inShell) NativeBridge.hideSettings().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div data-app="settings" className="flex h-full flex-col bg-bg text-ink">
      <header
        className="flex shrink-0 items-center gap-3 border-b border-line px-6 pt-[18px] pb-3.5"
        data-drag-region=""
      >
        <BrandLogo size={34} brand={brand} />
        <div className="flex min-w-0 flex-col">
          <h1 className="font-head text-h2 text-ink">{title}</h1>
          <p data-settings-caption="" className="truncate text-caption text-muted">
            {brand?.name || uiText("app.title")} · {uiText("app.version", { version })}
          </p>
        </div>
      </header>
      <main className="min-h-0 flex-1 overflow-y-auto px-6 pt-[18px] pb-6">
        <SectionHeadingLevel.Provider value={2}>
          <SettingsContent engine={engine} account={account} />
        </SectionHeadingLevel.Provider>
      </main>
    </div>
  );
}
