// After the reading: the recording before and after the back end cleaned it,
// its quality, the voice's name and the consent to recognise the voice, then
// the save and what came of it.
import { AlertBox, Button, TextInput } from "../../../ui/kit";
import { uiText } from "../../../platform/i18n/locale";
import { RecordingQualityNotice } from "../../../ui/meter/TakeResult";
import { secondsText } from "../../../ui/meter/seconds";
import { qualityCopy, RecordingPlayback, SaveProblems } from "../../recorder";
import { calibLimits } from "../rules";
import { NAME_MAX, tooShort, type CalibState } from "../state";

export interface ReviewActions {
  /** Reads again from the start. */
  again: () => void;
  save: () => void;
  setName: (name: string) => void;
  setRecognize: (on: boolean) => void;
  verify: (code: string) => Promise<void>;
  verified: () => void;
  close: () => void;
}

/** The name of the voice and, for a recording long enough, the consent to recognise the voice by it. */
function VoiceFields({ state: s, actions }: { state: CalibState; actions: ReviewActions }) {
  const short = tooShort(s.result);
  return (
    <>
      <TextInput
        value={s.name}
        maxLength={NAME_MAX}
        disabled={short}
        placeholder={uiText("recorder.name")}
        aria-label={uiText("recorder.name")}
        onChange={(e) => actions.setName(e.currentTarget.value)}
      />
      {!short && (
        <label className="flex items-start gap-2 text-caption text-ink">
          <input
            type="checkbox"
            checked={s.recognize}
            onChange={(e) => actions.setRecognize(e.currentTarget.checked)}
            className="mt-0.5"
          />
          <span className="flex flex-col gap-0.5">
            <span>{uiText("calib.recognize")}</span>
            <span className="text-muted">{uiText("micEnroll.consent")}</span>
          </span>
        </label>
      )}
    </>
  );
}

function Done({ enrolled, onClose }: { enrolled: CalibState["enrolled"]; onClose: () => void }) {
  return (
    <>
      <AlertBox variant="success">{uiText("calib.done")}</AlertBox>
      {enrolled && (
        <p className={enrolled === "ok" ? "text-caption text-accent-ink" : "text-caption text-warning-ink"}>
          {uiText(enrolled === "ok" ? "micEnroll.done" : "micEnroll.error")}
        </p>
      )}
      <div className="flex justify-end">
        <Button data-calib-close="" onClick={onClose}>
          {uiText("recorder.close")}
        </Button>
      </div>
    </>
  );
}

export function CalibReview({ state: s, actions }: { state: CalibState; actions: ReviewActions }) {
  const short = tooShort(s.result);
  const saving = s.stage === "saving";
  return (
    <div data-calibration={s.stage} data-duration={s.result?.durationS} className="flex flex-col gap-3">
      {s.result && (
        <p className="text-caption text-muted">
          {s.result.device} · {secondsText(s.result.speechS)}
        </p>
      )}
      {s.url && <RecordingPlayback url={s.url} prepared={s.prepared} disabled={saving} />}
      {!short && s.quality && (
        <RecordingQualityNotice quality={s.quality} copy={qualityCopy()} onRerecord={actions.again} />
      )}
      {s.stage !== "done" && <VoiceFields state={s} actions={actions} />}
      {short && (
        <p className="text-caption text-warning-ink" data-too-short="">
          {uiText("recorder.tooShort", { min: calibLimits.minGoodS })}
        </p>
      )}
      <SaveProblems error={s.error} stepUp={s.stepUp} verify={actions.verify} onVerified={actions.verified} />
      {s.stage === "done" ? (
        <Done enrolled={s.enrolled} onClose={actions.close} />
      ) : (
        <div className="flex justify-end gap-2">
          <Button variant="secondary" data-calib-redo="" disabled={saving} onClick={actions.again}>
            {uiText("calib.redo")}
          </Button>
          <Button data-calib-save="" disabled={short || saving} loading={saving} onClick={actions.save}>
            {uiText(saving ? "recorder.saving" : "recorder.save")}
          </Button>
        </div>
      )}
    </div>
  );
}
