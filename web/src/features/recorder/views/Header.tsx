// The recorder's first lines: the recording language (in the compact form
// with the title and Cancel beside it) and the tips before recording.
import { Mic } from "lucide-react";
import { Button } from "../../../ui/kit";
import { uiText } from "../../../platform/i18n/locale";
import { TipsCard } from "../../../ui/meter/TakeResult";
import { LanguageField } from "../../language";
import { TIP_KEYS } from "../copy";
import { RecordingLanguageRow } from "../parts";

export function RecorderHeader({
  compact,
  language,
  canPick,
  onPick,
  onCancel,
}: {
  compact: boolean;
  language: string;
  canPick: boolean;
  onPick: () => void;
  /** The compact form's Cancel, when it may be pressed now. */
  onCancel?: () => void;
}) {
  if (!compact) return <RecordingLanguageRow language={language} onOpen={onPick} disabled={!canPick} width={230} />;
  return (
    <div className="flex items-center gap-2">
      <Mic aria-hidden className="size-4 shrink-0 text-accent-ink" />
      <span className="min-w-0 flex-1 truncate text-body font-semibold text-ink">{uiText("rec.new")}</span>
      <div style={{ maxWidth: 190 }} className="min-w-0">
        <LanguageField
          value={language}
          label={uiText("recorder.language")}
          onOpen={onPick}
          disabled={!canPick}
          quality
        />
      </div>
      {onCancel && (
        <Button size="sm" variant="ghost" onClick={onCancel}>
          {uiText("common.cancel")}
        </Button>
      )}
    </div>
  );
}

/** The tips before recording: the card, or in the compact form one line with a link that shows the card. */
export function RecorderTips({ compact, open, onToggle }: { compact: boolean; open: boolean; onToggle: () => void }) {
  const tips = <TipsCard title={uiText("recorder.tips.title")} tips={TIP_KEYS.map((k) => uiText(k))} />;
  if (!compact) return tips;
  return (
    <div className="flex flex-col gap-2">
      <p className="text-caption text-muted">
        {uiText("rec.tips.short")}{" "}
        <button type="button" className="text-accent-ink underline" onClick={onToggle}>
          {uiText(open ? "rec.tips.less" : "rec.tips.all")}
        </button>
      </p>
      {open && tips}
    </div>
  );
}
