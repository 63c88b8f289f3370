// The voice sample recorder: the user reads a prepared text for 30 to 60
// seconds, the recording is checked for quality and cleaned by the web
// application, and a cloned voice is made from it. The microphone is recorded
// by the native side (the web view offers no media recorder), which also gives
// the level that drives the meter and the reading follower. The work is
// useRecorder's; this view draws the phase.
import { AlertBox } from "../../ui/kit";
import { uiText } from "../../platform/i18n/locale";
import { VoiceMeter } from "../../ui/meter/VoiceMeter";
import type { Voice } from "../../platform/backend/records";
import { RecordingLanguageSheet, SaveProblems } from "./parts";
import { ReadingView } from "./ReadingView";
import { isRtl, readingScript } from "./scripts";
import { MIN_RECORDING_S, recorderView } from "./state";
import { useRecorder, type RecorderAccount } from "./useRecorder";
import { RecorderHeader, RecorderTips } from "./views/Header";
import { RecordedTake, RecorderButtons, RecorderClock } from "./views/Controls";

export type { RecorderAccount } from "./useRecorder";

export function VoiceRecorder({
  account,
  lang,
  compact = false,
  onCancel,
  onDone,
  onSaved,
}: {
  account: RecorderAccount;
  lang: string;
  compact?: boolean;
  onCancel?: () => void;
  onDone?: () => void;
  onSaved?: (voice: Voice) => void;
}) {
  const r = useRecorder({ account, lang, onSaved });
  const s = r.state;
  const view = recorderView(s);

  if (s.picking) {
    return (
      <RecordingLanguageSheet
        backLabel={uiText("rec.new")}
        language={s.language}
        onBack={() => r.pickLanguage(false)}
        onPick={r.setLanguage}
      />
    );
  }

  return (
    <div data-recorder={s.phase} className="flex flex-col gap-3">
      <RecorderHeader
        compact={compact}
        language={s.language}
        canPick={view.canPickLanguage}
        onPick={() => r.pickLanguage(true)}
        onCancel={view.canCancel ? onCancel : undefined}
      />
      {s.phase === "idle" && r.supported && (
        <RecorderTips compact={compact} open={s.tipsOpen} onToggle={r.toggleTips} />
      )}
      {!compact && <span className="text-caption font-semibold text-ink">{uiText("recorder.readThis")}</span>}
      {view.showsText && (
        <ReadingView
          text={readingScript(s.language)}
          lang={s.language}
          dir={isRtl(s.language) ? "rtl" : "ltr"}
          follower={r.follower}
          live={s.phase === "recording"}
          label={uiText("recorder.readThis")}
        />
      )}
      {s.phase === "recording" && s.scriptDone && (
        <p className="text-caption text-muted" data-script-done="">
          {view.tooShort
            ? uiText("recorder.tooShort", { min: MIN_RECORDING_S })
            : uiText("calib.voiceEnough", { s: Math.floor(s.elapsed) })}
        </p>
      )}
      {s.phase === "recording" && <VoiceMeter reading={r.reading} />}
      <RecorderClock view={view} elapsed={s.elapsed} />
      {view.hasTake && s.url && <RecordedTake state={s} view={view} url={s.url} onAgain={r.again} onName={r.setName} />}
      <RecorderButtons
        state={s}
        view={view}
        startDisabled={!r.supported || account.busy || r.micBusy}
        onStart={r.start}
        onStop={r.stop}
        onAgain={r.again}
        onSave={r.save}
        onClose={compact ? undefined : onDone}
      />
      {view.hasTake && view.tooShort && (
        <p className="text-caption text-warning-ink" data-too-short="">
          {uiText("recorder.tooShort", { min: MIN_RECORDING_S })}
        </p>
      )}
      {s.phase === "done" && <AlertBox variant="success">{uiText("recorder.done")}</AlertBox>}
      <SaveProblems
        error={s.error}
        stepUp={s.stepUp}
        verify={(code) => account.verifyMfa(code)}
        onVerified={r.verified}
      />
      {!r.supported && <p className="text-caption text-muted">{uiText("recorder.unsupported")}</p>}
    </div>
  );
}
