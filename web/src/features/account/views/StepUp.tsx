// The second confirmation a save may ask for (the back end answers
// "step_up_required"): the one-time code of the user's authenticator, after
// which the view saves again.
import { uiText } from "../../../platform/i18n/locale";
import { CodeEntry, type CodeEntryCopy } from "./CodeEntry";

/** The failure text of a save that needs the second confirmation first. */
export const STEP_UP_REQUIRED = "step_up_required";

export function mfaCopy(): CodeEntryCopy {
  return {
    codeLabel: uiText("mfa.code"),
    codeHint: uiText("mfa.hint"),
    codeSubmit: uiText("mfa.submit"),
    codeVerifying: uiText("mfa.verifying"),
  };
}

/** Asks for the code; a code the back end refuses says so, an accepted one calls `onVerified`. */
export function StepUpPrompt({
  verify,
  onVerified,
}: {
  verify: (code: string) => Promise<void>;
  onVerified: () => void;
}) {
  return (
    <div className="flex flex-col gap-2" data-step-up="">
      <p className="text-caption text-ink">{uiText("mfa.stepup")}</p>
      <CodeEntry
        copy={mfaCopy()}
        onVerify={async (code) => {
          try {
            await verify(code);
          } catch {
            return uiText("mfa.err.code");
          }
          onVerified();
          return null;
        }}
      />
    </div>
  );
}
