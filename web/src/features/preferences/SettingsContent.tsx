// The column of settings sections: the settings window's page, and the bar's
// settings pop-up in compact density.
import { useCallback, useEffect, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import type { Settings } from "../../platform/types";
import { useSettings, type SettingsChange } from "../settings";
import type { UseEngineState } from "../engine";
import { isActive } from "../engine";
import type { Account } from "../account";
import { useOrgBrand } from "../account";
import { CompactDensity } from "../../ui/density";
import { useDeviceChanges } from "../../platform/deviceChanges";
import { DEMO_DEVICES, readDeviceList, warningText, type DeviceList } from "../audio";
import { AdvancedSection, AudioPanel } from "../audio";
import { EngineStatusPanel } from "../engine";
import { AccountSection, ServerSection } from "./sections/AccountSection";
import { ShortcutSection } from "./sections/ShortcutSection";
import { CameraSection, IslandSection, RoomLinkSection } from "./sections/IslandSections";
import { GeneralSection } from "./sections/GeneralSection";
import { useVcamStatus } from "../camera";
import { AboutSection } from "../updates";
import { useUpdater } from "../updates";

/**
 * The device list, asked when the column mounts and on every device change.
 * Hidden or not: reading on a change costs nothing at rest, and a page loaded
 * while its window was hidden is not always told when the window shows.
 */
export function useDevicePoll(): { devices: DeviceList | null; refresh: () => void } {
  const [devices, setDevices] = useState<DeviceList | null>(inShell ? null : DEMO_DEVICES);
  const refresh = useCallback(() => {
    if (!inShell) return;
    NativeBridge.listDevices().then(
      (l) => {
        const list = readDeviceList(l);
        if (list) setDevices(list);
      },
      () => {
        // The last list stays.
      },
    );
  }, []);
  useDeviceChanges(refresh, inShell);
  return { devices, refresh };
}

/** The application's version from the native side; "dev" until it answers, or when it cannot. */
export function useAppVersion(): string {
  const [version, setVersion] = useState("dev");
  useEffect(() => {
    if (!inShell) return;
    let alive = true;
    NativeBridge.appInfo().then(
      (info) => alive && typeof info?.version === "string" && setVersion(info.version),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return version;
}

export type SettingsContentProps = {
  engine: UseEngineState;
  account: Account;
  compact?: boolean;
  onTour?: () => void;
};

/** The column reads the page's settings store itself: every window shows the same record and its save state. */
export function SettingsContent(props: SettingsContentProps) {
  const store = useSettings();
  if (!store.loaded) return null;
  return <LoadedContent {...props} {...store} />;
}

function LoadedContent({
  settings,
  update,
  warnings,
  saveError,
  saveKept,
  engine,
  account,
  compact = false,
  onTour,
}: SettingsContentProps & {
  settings: Settings;
  update: (c: SettingsChange) => void;
  warnings: readonly string[];
  /** Why the last save failed ("" when it did not): the value shown went back to what is stored... */
  saveError: string;
  /** ...or, the file being busy, the change is still shown and sent again. */
  saveKept: boolean;
}) {
  const locale = useSystemLocale(settings.uiLocale);
  const brand = useOrgBrand(account);
  const version = useAppVersion();
  const { devices, refresh } = useDevicePoll();
  const camera = useVcamStatus();
  const translating = isActive(engine.state);
  const updater = useUpdater({ translating });
  const demo = account.mode === "mock";
  return (
    <CompactDensity.Provider value={compact}>
      <div
        data-settings-content=""
        data-density={compact ? "compact" : undefined}
        className="flex flex-col"
        style={{ gap: compact ? 12 : 22 }}
      >
        {!inShell && (
          <p data-not-hosted="" className="rounded-md border border-line px-4 py-3 text-caption text-muted">
            {uiText("common.notHosted")}
          </p>
        )}
        {warnings.length > 0 && (
          <ul
            data-warnings=""
            className="flex flex-col gap-1 rounded-md bg-danger-soft px-4 py-3 text-caption text-danger"
          >
            {warnings.map((w) => (
              <li key={w}>{warningText(w)}</li>
            ))}
          </ul>
        )}
        {saveError !== "" && (
          <p
            role="alert"
            data-save-error=""
            className="rounded-md bg-danger-soft px-4 py-3 text-caption text-danger"
            title={saveError}
          >
            {uiText(saveKept ? "settings.saveBusy" : "settings.saveError")}
          </p>
        )}
        {account.ready && <AccountSection account={account} brand={brand} />}
        <ShortcutSection settings={settings} update={update} />
        <RoomLinkSection settings={settings} update={update} />
        <AudioPanel settings={settings} update={update} devices={devices} engine={engine.state} onRefresh={refresh} />
        <IslandSection settings={settings} update={update} />
        {camera?.supported === true && <CameraSection settings={settings} update={update} />}
        <GeneralSection settings={settings} update={update} locale={locale} account={account} onTour={onTour} />
        <AboutSection updater={updater} version={version} translating={translating} />
        <AdvancedSection settings={settings} update={update} engine={engine.state} />
        {demo && <ServerSection settings={settings} update={update} />}
        {demo && <EngineStatusPanel engine={engine} />}
      </div>
    </CompactDensity.Provider>
  );
}
