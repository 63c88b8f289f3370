// Before the reading: what to do, the recording language and the tips.
import { Button } from "../../../ui/kit";
import { uiText } from "../../../platform/i18n/locale";
import { TipsCard } from "../../../ui/meter/TakeResult";
import { RecordingLanguageRow } from "../../recorder";

export function CalibIntro({
  language,
  error,
  busy,
  starting,
  onPickLanguage,
  onStart,
  onCancel,
}: {
  language: string;
  error: string;
  /** The account is busy: the reading cannot start. */
  busy: boolean;
  starting: boolean;
  onPickLanguage: () => void;
  onStart: () => void;
  onCancel?: () => void;
}) {
  return (
    <div data-calibration="intro" className="flex flex-col gap-3">
      <p className="text-body text-muted">{uiText("calib.intro")}</p>
      <RecordingLanguageRow language={language} onOpen={onPickLanguage} width={220} />
      <TipsCard
        title={uiText("recorder.tips.title")}
        tips={[uiText("recorder.tip.quiet"), uiText("recorder.tip.distance"), uiText("recorder.tip.normal")]}
      />
      {error && (
        <p role="alert" className="text-caption text-danger">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        {onCancel && (
          <Button variant="ghost" onClick={onCancel}>
            {uiText("calib.cancel")}
          </Button>
        )}
        <Button size="lg" data-calib-start="" disabled={busy || starting} loading={starting} onClick={onStart}>
          {uiText("calib.start")}
        </Button>
      </div>
    </div>
  );
}
