// The bar's update card and the settings window's About section.
import { Download, LoaderCircle, RefreshCw } from "lucide-react";
import { Button, ProgressBar, SettingsGroup, SettingsRow } from "../../ui/kit";
import { uiText } from "../../platform/i18n/locale";
import { useControlSize } from "../../ui/density";
import { aboutDetail, cardErrorText, updateBarValue, updateProgressText } from "./updater";
import type { Updater } from "./useUpdater";

export function UpdateCard({ updater, onLater }: { updater: Updater; onLater: () => void }) {
  if (!updater.available) return null;
  const progress = updateProgressText(updater);
  const error = cardErrorText(updater.error);
  return (
    <div
      data-update-card=""
      className="flex flex-col gap-2 rounded-lg border border-line bg-surface p-3 text-ink shadow-card"
    >
      <div className="flex items-start gap-2.5">
        <span
          aria-hidden="true"
          className="flex size-7 shrink-0 items-center justify-center rounded-full bg-accent text-on-accent [&_svg]:size-3.5"
        >
          <Download />
        </span>
        <div className="min-w-0 flex-1">
          <p className="text-body font-semibold">
            {uiText("update.available", { version: updater.available.version })}
          </p>
          <p data-update-progress="" className="text-caption text-muted">
            {progress ?? uiText("update.available.detail")}
          </p>
        </div>
      </div>
      {updater.installing && <ProgressBar value={updateBarValue(updater.progress)} label={progress ?? undefined} />}
      {error !== null && (
        <p data-update-error="" className="text-caption text-danger">
          {error}
        </p>
      )}
      {!updater.installing && (
        <div className="flex justify-end gap-2">
          <Button size="sm" variant="ghost" onClick={onLater}>
            {uiText("update.later")}
          </Button>
          <Button size="sm" variant="primary" onClick={() => void updater.install()}>
            {uiText("update.now")}
          </Button>
        </div>
      )}
    </div>
  );
}

export function AboutSection({
  updater,
  version,
  translating,
}: {
  updater: Updater;
  version: string;
  translating: boolean;
}) {
  const size = useControlSize();
  const detail = aboutDetail(updater);
  return (
    <SettingsGroup title={uiText("update.about")}>
      <SettingsRow
        label={uiText("update.version")}
        detail={detail === null ? undefined : <span data-update-detail="">{detail}</span>}
      >
        <span data-version="" className="text-body tabular-nums text-muted">
          {version}
        </span>
        {updater.available ? (
          <Button
            size={size}
            variant="primary"
            data-update-now=""
            icon={updater.installing ? <LoaderCircle className="animate-spin" /> : <Download />}
            disabled={updater.installing || translating}
            title={translating ? uiText("update.whileOn") : undefined}
            onClick={() => void updater.install()}
          >
            {uiText("update.now")}
          </Button>
        ) : (
          <Button
            size={size}
            variant="secondary"
            data-update-check=""
            icon={<RefreshCw className={updater.checking ? "animate-spin" : undefined} />}
            disabled={updater.checking}
            onClick={() => void updater.check()}
          >
            {updater.checking ? uiText("update.checking") : uiText("update.check")}
          </Button>
        )}
      </SettingsRow>
    </SettingsGroup>
  );
}
