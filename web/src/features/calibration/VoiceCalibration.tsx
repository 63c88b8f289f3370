// Creating the user's voice by reading sentences aloud: each sentence is a
// take the native recorder judges; the user listens, reads again or goes on
// until there is enough good speech, then the web application cleans the
// joined recording and clones the voice from it. The work is useCalibration's;
// this view picks what the stage shows.
import { uiText } from "../../platform/i18n/locale";
import { RecordingLanguageSheet } from "../recorder";
import { useCalibration, type CalibrationAccount } from "./useCalibration";
import { CalibIntro } from "./views/Intro";
import { CalibReading } from "./views/Reading";
import { CalibReview } from "./views/Review";

export type { CalibrationAccount } from "./useCalibration";

export function VoiceCalibration({
  account,
  lang,
  onDone,
  onCancel,
}: {
  account: CalibrationAccount;
  lang: string;
  onDone: () => void;
  onCancel?: () => void;
}) {
  const c = useCalibration({ account, lang, onCancel });
  const s = c.state;
  const item = s.script[s.index];

  if (s.picking) {
    return (
      <RecordingLanguageSheet
        backLabel={uiText("calib.title")}
        language={s.language}
        onBack={() => c.pickLanguage(false)}
        onPick={c.setLanguage}
      />
    );
  }
  if (s.stage === "intro") {
    return (
      <CalibIntro
        language={s.language}
        error={s.error}
        busy={account.busy}
        starting={s.starting}
        onPickLanguage={() => c.pickLanguage(true)}
        onStart={c.start}
        onCancel={onCancel && c.cancel}
      />
    );
  }
  if (s.stage === "recording" && item) {
    return <CalibReading state={s} item={item} reading={c.reading} actions={c} />;
  }
  if (s.stage === "analyzing") {
    return (
      <div data-calibration="analyzing" className="flex items-center gap-2 py-6 text-body text-muted" role="status">
        {uiText("recorder.analyzing")}
      </div>
    );
  }
  return (
    <CalibReview
      state={s}
      actions={{
        again: c.start,
        save: c.save,
        setName: c.setName,
        setRecognize: c.setRecognize,
        verify: (code) => account.verifyMfa(code),
        verified: c.verified,
        close: onDone,
      }}
    />
  );
}
