// What the voice recorder and the voice calibration share: the language row
// of the recording, and around saving it as the user's voice the recording
// the back end prepared for a save that has not come yet, the recording to
// play before and after the back end cleaned it, and a failed save's error
// line or the second confirmation it asks for.
import { useEffect, useRef, useState } from "react";
import { uiText } from "../../platform/i18n/locale";
import type { PreparedVoice } from "../../platform/backend/records";
import { BeforeAfterPlayer } from "../../ui/meter/TakeResult";
import { StepUpPrompt } from "../account";
import { LanguageField, LanguageSheet } from "../language";
import { recordingLanguage } from "./scripts";

/** The language the user reads in, with the field that opens its sheet. */
export function RecordingLanguageRow({
  language,
  onOpen,
  disabled,
  width,
}: {
  language: string;
  onOpen: () => void;
  disabled?: boolean;
  /** The field's width in CSS pixels. */
  width: number;
}) {
  return (
    <div className="flex items-center gap-3">
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-body font-semibold text-ink">{uiText("recorder.language")}</span>
        <span className="text-caption text-muted">{uiText("recorder.language.detail")}</span>
      </div>
      <div style={{ width }}>
        <LanguageField
          value={language}
          label={uiText("recorder.language")}
          onOpen={onOpen}
          disabled={disabled}
          quality
        />
      </div>
    </div>
  );
}

/** The sheet that picks the recording's language; `onPick` gets the language the recording reads in. */
export function RecordingLanguageSheet({
  backLabel,
  language,
  onBack,
  onPick,
}: {
  backLabel: string;
  language: string;
  onBack: () => void;
  onPick: (language: string) => void;
}) {
  return (
    <LanguageSheet
      backLabel={backLabel}
      onBack={onBack}
      title={uiText("recorder.language")}
      value={language}
      onPick={(code) => onPick(recordingLanguage(code))}
    />
  );
}

/**
 * The recording the back end prepared (cleaned, judged) for a save: kept
 * until it is saved, and discarded on the back end when the user records
 * again, cancels or leaves the view. One prepared for a take the user has
 * already left behind is discarded at once.
 */
export function usePendingRecording(account: { discardRecording: (id: string) => Promise<unknown> }) {
  const acct = useRef(account);
  acct.current = account;
  const [pending] = useState(() => {
    let id: string | null = null;
    const drop = (recordingId: string | null | undefined) => {
      if (recordingId) void acct.current.discardRecording(recordingId).catch(() => {});
    };
    return {
      keep: (recordingId: string | null) => void (id = recordingId),
      saved: () => void (id = null),
      drop,
      discard: () => {
        const was = id;
        id = null;
        drop(was);
      },
    };
  });
  useEffect(() => () => pending.discard(), [pending]);
  return pending;
}

/** The recording as it was taken and, once the back end cleaned it, as it will be kept. */
export function RecordingPlayback({
  url,
  prepared,
  disabled,
}: {
  url: string;
  prepared: PreparedVoice | null;
  disabled: boolean;
}) {
  return (
    <>
      <BeforeAfterPlayer
        beforeUrl={url}
        afterUrl={prepared?.cleaned ? prepared.afterUrl : null}
        labels={{
          before: uiText("recorder.before"),
          after: uiText("recorder.after"),
          play: uiText("recorder.play"),
          pause: uiText("recorder.pause"),
        }}
        disabled={disabled}
      />
      {prepared?.cleaned && prepared.afterUrl && (
        <p className="text-caption text-muted">{uiText("recorder.beforeAfterHint")}</p>
      )}
    </>
  );
}

/** The view's error line, and the second confirmation when a save asked for it (`onVerified` saves again). */
export function SaveProblems({
  error,
  stepUp,
  verify,
  onVerified,
}: {
  error: string;
  stepUp: boolean;
  verify: (code: string) => Promise<void>;
  onVerified: () => void;
}) {
  return (
    <>
      {error && (
        <p role="alert" className="text-caption text-danger">
          {error}
        </p>
      )}
      {stepUp && <StepUpPrompt verify={verify} onVerified={onVerified} />}
    </>
  );
}
