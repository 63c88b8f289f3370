// A six-digit one-time code entry for the views that ask for a second
// confirmation; the same code field as the sign-in window's.

import { CodeForm } from "./CodeForm";

export interface CodeEntryCopy {
  codeLabel: string;
  codeHint?: string;
  codeSubmit: string;
  codeVerifying: string;
}

export function CodeEntry({
  copy,
  onVerify,
  disabled,
}: {
  copy: CodeEntryCopy;
  /** Answers the error text to show, or nothing when the code was accepted. */
  onVerify: (code: string) => Promise<string | null | void>;
  disabled?: boolean;
}) {
  return (
    <fieldset disabled={disabled} className="contents">
      <CodeForm
        length={6}
        label={copy.codeLabel}
        hint={copy.codeHint}
        submitText={copy.codeSubmit}
        busyText={copy.codeVerifying}
        onSubmit={async (code) => (await onVerify(code)) ?? null}
        testId="code-entry"
      />
    </fieldset>
  );
}
