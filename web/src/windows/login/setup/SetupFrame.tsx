// The set-up's frame around each step: the step dots, the Back and Continue
// buttons, and the line of the signed-in account with its sign-out question.
import { useState } from "react";
import { uiText } from "../../../platform/i18n/locale";
import { type Account, Btn } from "../../../features/account";
import { ConfirmButtons } from "../../../ui/kit";
import { TOTAL_STEPS } from "./rules";

/** The current step wide and dark, the earlier ones small and subtle, the later ones faint. */
export function StepDots({ step }: { step: number }) {
  return (
    <div
      className="flex items-center gap-1.5"
      role="img"
      aria-label={uiText("onb.stepOf", { n: step, total: TOTAL_STEPS })}
    >
      {Array.from({ length: TOTAL_STEPS }, (_, i) => i + 1).map((n) => (
        <span
          key={n}
          className={
            n === step
              ? "h-1.5 w-6 rounded-pill bg-ink"
              : n < step
                ? "size-1.5 rounded-pill bg-muted"
                : "size-1.5 rounded-pill bg-line-strong"
          }
        />
      ))}
    </div>
  );
}

/** Back (hidden on the first step), then Continue, or on the last step the button that ends the set-up. */
export function StepButtons({
  step,
  blocked,
  onStep,
  onDone,
}: {
  step: number;
  blocked: boolean;
  onStep: (step: number) => void;
  onDone: () => void;
}) {
  return (
    <div className="flex items-center justify-between gap-2">
      <Btn
        variant="ghost"
        data-onb-back=""
        disabled={step === 1}
        className={step === 1 ? "invisible" : ""}
        onClick={() => onStep(step - 1)}
      >
        {uiText("onb.back")}
      </Btn>
      {step < TOTAL_STEPS ? (
        <Btn variant="primary" data-onb-next="" disabled={blocked} onClick={() => onStep(step + 1)}>
          {uiText("onb.next")}
        </Btn>
      ) : (
        <Btn variant="primary" data-onb-done="" onClick={onDone}>
          {uiText("onb.call.open")}
        </Btn>
      )}
    </div>
  );
}

/** Who is signed in, and signing out after a second question. */
export function AccountLine({ account }: { account: Pick<Account, "user" | "busy" | "signOut"> }) {
  const [confirming, setConfirming] = useState(false);
  if (!account.user) return null;
  return (
    <div className="flex items-center justify-center gap-2 text-caption text-muted" data-onb-account="">
      {confirming ? (
        <>
          <span>{uiText("account.signOut.confirm")}</span>
          <ConfirmButtons
            size="sm"
            cancelLabel={uiText("account.signOut.cancel")}
            confirmLabel={uiText("account.signOut.btn")}
            disabled={account.busy}
            onCancel={() => setConfirming(false)}
            onConfirm={() => void account.signOut().catch(() => {})}
          />
        </>
      ) : (
        <>
          <span className="truncate">{uiText("account.signedInAs", { email: account.user.email })}</span>
          <span aria-hidden>·</span>
          <button type="button" className="cursor-default hover:text-ink" onClick={() => setConfirming(true)}>
            {uiText("account.signOut")}
          </button>
        </>
      )}
    </div>
  );
}
