// The first-run setup's frame: step dots, headings, Back/Continue, the skip
// confirmation and the account line. The steps' own panels mount inside it.
import type { TextKey } from "../../platform/i18n/texts";
import { useEffect, useRef, useState } from "react";
import { guessPlatform, platformLabel, uiText } from "../../platform/i18n/locale";
import type { Account } from "../../features/account/useBackend";
import { Btn } from "../../features/account/views/ui";

const TOTAL = 5;
const STEPS: Record<number, { title: TextKey; lede?: TextKey }> = {
  1: { title: "onb.lang.title", lede: "onb.lang.lede" },
  2: { title: "onb.sound.title", lede: "onb.sound.lede" },
  3: { title: "onb.voice.title", lede: "onb.voice.lede" },
  4: { title: "onb.test.title" },
  5: { title: "onb.call.title" },
};

function SkipDialog({ onStay, onSkip }: { onStay: () => void; onSkip: () => void }) {
  const stay = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    stay.current?.focus();
    const key = (e: KeyboardEvent) => e.key === "Escape" && onStay();
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onStay]);
  return (
    <div className="absolute inset-0 z-10 grid place-items-center bg-scrim p-6">
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="skip-title"
        className="flex w-full max-w-sm flex-col gap-3 rounded-lg bg-surface-2 p-5 shadow-float"
      >
        <h2 id="skip-title" className="font-head text-h2">
          {uiText("onb.skip.title")}
        </h2>
        <p className="text-body text-muted">{uiText("onb.skip.detail")}</p>
        <div className="flex flex-col gap-2">
          <Btn ref={stay} variant="primary" full onClick={onStay}>
            {uiText("onb.skip.continue")}
          </Btn>
          <Btn full onClick={onSkip}>
            {uiText("onb.skip")}
          </Btn>
        </div>
      </div>
    </div>
  );
}

export function FirstRunSetup(props: { account: Account; startStep: number; onDone: () => void; onSkip: () => void }) {
  const [step, setStep] = useState(props.startStep);
  const [askSkip, setAskSkip] = useState(() => new URLSearchParams(location.search).has("skip"));
  const [confirmOut, setConfirmOut] = useState(false);
  const os = platformLabel(guessPlatform());
  const s = STEPS[step] ?? STEPS[1]!;
  const { account } = props;

  return (
    <div className="relative flex h-full flex-col gap-4 px-8 pb-6 pt-5" data-setup data-step={step}>
      <div className="flex justify-end">
        <button
          type="button"
          data-no-drag
          className="text-caption text-muted hover:text-ink"
          onClick={() => setAskSkip(true)}
        >
          {uiText("onb.skip")}
        </button>
      </div>
      <div
        className="flex items-center gap-1.5"
        role="img"
        aria-label={uiText("onb.stepOf", { n: step, total: TOTAL })}
      >
        {Array.from({ length: TOTAL }, (_, i) => i + 1).map((n) => (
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
      <header className="flex flex-col gap-1">
        <h1 className="font-head text-h1">{uiText(s.title)}</h1>
        {s.lede && <p className="text-body text-muted">{uiText(s.lede, { os })}</p>}
      </header>
      <div className="min-h-0 flex-1" data-step-content />
      <div className="flex items-center justify-between gap-2">
        <Btn
          variant="ghost"
          disabled={step === 1}
          className={step === 1 ? "invisible" : ""}
          onClick={() => setStep((n) => Math.max(1, n - 1))}
        >
          {uiText("onb.back")}
        </Btn>
        {step < TOTAL ? (
          <Btn variant="primary" onClick={() => setStep((n) => n + 1)}>
            {uiText("onb.next")}
          </Btn>
        ) : (
          <Btn variant="primary" onClick={props.onDone}>
            {uiText("onb.call.open")}
          </Btn>
        )}
      </div>
      {account.user && (
        <div className="flex items-center justify-center gap-2 text-caption text-muted">
          {confirmOut ? (
            <>
              <span>{uiText("account.signOut.confirm")}</span>
              <Btn
                variant="ghost"
                className="h-7 px-2 text-danger"
                disabled={account.busy}
                onClick={() => void account.signOut().catch(() => {})}
              >
                {uiText("account.signOut.btn")}
              </Btn>
              <Btn variant="ghost" className="h-7 px-2" onClick={() => setConfirmOut(false)}>
                {uiText("account.signOut.cancel")}
              </Btn>
            </>
          ) : (
            <>
              <span>{uiText("account.signedInAs", { email: account.user.email })}</span>
              <span aria-hidden>·</span>
              <button type="button" className="hover:text-ink" onClick={() => setConfirmOut(true)}>
                {uiText("account.signOut")}
              </button>
            </>
          )}
        </div>
      )}
      {askSkip && <SkipDialog onStay={() => setAskSkip(false)} onSkip={props.onSkip} />}
    </div>
  );
}
