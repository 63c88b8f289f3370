// The recorder's clock, the take once recorded (its player, quality and
// name), and the buttons of each phase.
import { Button, TextInput } from "../../../ui/kit";
import { uiText } from "../../../platform/i18n/locale";
import { RecordingQualityNotice } from "../../../ui/meter/TakeResult";
import { qualityCopy } from "../copy";
import { RecordingPlayback } from "../parts";
import { MAX_RECORDING_S, NAME_MAX, type RecorderState, type RecorderView as View } from "../state";

/** The seconds left or recorded, over a bar filled to the longest recording. */
export function RecorderClock({ view, elapsed }: { view: View; elapsed: number }) {
  const range = uiText("recorder.elapsed", { s: "30–60" });
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between text-caption text-muted">
        <span data-recorder-time="" className="tabular-nums">
          {uiText(view.clock.key, { s: view.clock.s })}
        </span>
        <span>{range}</span>
      </div>
      <div
        role="progressbar"
        aria-label={range}
        aria-valuemin={0}
        aria-valuemax={MAX_RECORDING_S}
        aria-valuenow={Math.round(elapsed)}
        className="h-1 w-full overflow-hidden rounded-pill bg-surface-3"
      >
        <div className="h-full rounded-pill bg-accent" style={{ width: `${view.fill * 100}%` }} />
      </div>
    </div>
  );
}

export function RecordedTake({
  state: s,
  view,
  url,
  onAgain,
  onName,
}: {
  state: RecorderState;
  view: View;
  url: string;
  onAgain: () => void;
  onName: (name: string) => void;
}) {
  return (
    <div className="flex flex-col gap-2">
      <RecordingPlayback url={url} prepared={s.prepared} disabled={s.phase !== "recorded"} />
      {s.quality && !view.tooShort && (
        <RecordingQualityNotice quality={s.quality} copy={qualityCopy()} onRerecord={onAgain} />
      )}
      <TextInput
        value={s.name}
        maxLength={NAME_MAX}
        placeholder={uiText("recorder.name")}
        aria-label={uiText("recorder.name")}
        onChange={(e) => onName(e.currentTarget.value)}
      />
    </div>
  );
}

export function RecorderButtons({
  state: s,
  view,
  startDisabled,
  onStart,
  onStop,
  onAgain,
  onSave,
  onClose,
}: {
  state: RecorderState;
  view: View;
  startDisabled: boolean;
  onStart: () => void;
  onStop: () => void;
  onAgain: () => void;
  onSave: () => void;
  /** Close, once done. */
  onClose?: () => void;
}) {
  const { phase } = s;
  return (
    <div className="flex flex-wrap gap-2">
      {phase === "idle" || phase === "done" ? (
        <Button data-recorder-start="" disabled={startDisabled} loading={s.opening} onClick={onStart}>
          {uiText("recorder.start")}
        </Button>
      ) : phase === "recording" ? (
        <Button data-recorder-stop="" variant="danger" onClick={onStop}>
          {uiText("recorder.stop")}
        </Button>
      ) : (
        <>
          {/* A poor take's card offers recording again itself. */}
          {!view.poor && (
            <Button variant="secondary" disabled={phase !== "recorded" && phase !== "analyzing"} onClick={onAgain}>
              {uiText("recorder.rerecord")}
            </Button>
          )}
          <Button
            data-recorder-save=""
            variant={view.poor ? "outline" : "primary"}
            disabled={view.tooShort || phase !== "recorded"}
            loading={view.busySaving}
            onClick={onSave}
          >
            {uiText(view.saveKey)}
          </Button>
        </>
      )}
      {phase === "done" && onClose && (
        <Button variant="secondary" onClick={onClose}>
          {uiText("recorder.close")}
        </Button>
      )}
    </div>
  );
}
