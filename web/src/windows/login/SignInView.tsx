// The sign-in view: Google through the browser, or an e-mail link with its
// code, or the company's own sign-in when the address belongs to one.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { NativeBridge, inShell } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import { type Account, CodeForm, Btn, GoogleMark, Logo, Notice, Spinner } from "../../features/account";
import { webAppBase } from "../../platform/sites";
import { CompanySignIn, type CompanyStep } from "./CompanySignIn";
import { useFrameTitleSlot } from "./Frame";
import { codeErrorKey, sendErrorKey, ssoLookup, validEmail } from "./rules";

export const GOOGLE_WAIT_MS = 180_000;
const cx = (...c: (string | false | undefined)[]) => c.filter(Boolean).join(" ");
const msg = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function SignInView({ account }: { account: Account }) {
  const [email, setEmail] = useState("");
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [resendIn, setResendIn] = useState(0);
  const [googleBusy, setGoogleBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [company, setCompany] = useState<CompanyStep | null>(null);
  const [linkInstead, setLinkInstead] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [codeKey, setCodeKey] = useState("");
  const titleSlot = useFrameTitleSlot();

  useEffect(() => {
    if (resendIn <= 0) return;
    const t = setTimeout(() => setResendIn((s) => s - 1), 1000);
    return () => clearTimeout(t);
  }, [resendIn]);

  useEffect(() => {
    if (!googleBusy) return;
    const t = setTimeout(() => {
      setGoogleBusy(false);
      setError(uiText("login.google.timeout"));
    }, GOOGLE_WAIT_MS);
    return () => clearTimeout(t);
  }, [googleBusy]);

  // A callback link that failed ends the wait and says why.
  const lastAuthError = useRef("");
  useEffect(() => {
    if (account.authError && account.authError !== lastAuthError.current) {
      setGoogleBusy(false);
      setError(uiText(sendErrorKey(account.authError)));
    }
    lastAuthError.current = account.authError;
  }, [account.authError]);

  // The code form starts empty whenever the address changes.
  const normalized = email.trim().toLowerCase();
  useEffect(() => setCodeKey(normalized), [normalized]);

  const send = async (address: string, forced: boolean) => {
    const a = address.trim();
    if (!validEmail(a)) {
      setError(uiText("auth.err.email"));
      return;
    }
    setError(null);
    setSending(true);
    try {
      if (!forced && a !== linkInstead && account.mode === "supabase") {
        const lookup = await ssoLookup(account.webUrl, a);
        if (lookup) {
          setCompany({ email: a, lookup, waitingUrl: null });
          return;
        }
      }
      await account.signInWithMagicLink(a);
      setSentTo(a);
      setResendIn(60);
    } catch (e) {
      setError(uiText(sendErrorKey(msg(e))));
    } finally {
      setSending(false);
    }
  };

  const google = async () => {
    setError(null);
    account.clearAuthError();
    setGoogleBusy(true);
    try {
      await account.signInWithGoogle();
    } catch (e) {
      setGoogleBusy(false);
      setError(uiText(sendErrorKey(msg(e))));
    }
  };

  const disabled = (account.busy || sending) && !googleBusy;
  const sendingNow = disabled;

  if (company) {
    return (
      <div className="flex flex-col gap-4 px-7 pb-6">
        <CompanySignIn
          step={company}
          webUrl={account.webUrl}
          beginSignIn={account.beginSignIn}
          onWaiting={(url) => setCompany({ ...company, waitingUrl: url })}
          onLink={() => {
            const a = company.email;
            setLinkInstead(a);
            setCompany(null);
            void send(a, true);
          }}
          onLeave={() => setCompany(null)}
        />
      </div>
    );
  }

  const submitText = sendingNow
    ? uiText("login.sending")
    : sentTo
      ? resendIn > 0
        ? uiText("login.resend.wait", { s: resendIn })
        : uiText("login.resend")
      : uiText("login.magic");

  // Once a link is sent the code form needs the room: the brand shrinks to
  // one line in the frame's top strip, the resend button sits beside the
  // address, and the footer's hint gives way to the notice that says the same.
  const compactHeader = (
    <header className="flex min-w-0 items-center gap-2" data-signin-header="compact">
      <Logo size={22} />
      <h1 className="truncate font-head text-h3 text-ink">{uiText("login.title")}</h1>
    </header>
  );
  const submitButton = (
    <Btn
      type="submit"
      full={!sentTo}
      className={sentTo ? "shrink-0" : undefined}
      disabled={disabled || (!!sentTo && resendIn > 0)}
    >
      {sendingNow && <Spinner />}
      {submitText}
    </Btn>
  );

  return (
    <div className={cx("flex flex-col px-7", sentTo ? "gap-3 pb-4" : "gap-4 pb-5")} data-signin>
      {sentTo ? (
        titleSlot ? (
          createPortal(compactHeader, titleSlot)
        ) : (
          compactHeader
        )
      ) : (
        <header className="flex flex-col items-center gap-2 text-center" data-signin-header="">
          <Logo size={56} />
          <h1 className="font-head text-h1 text-ink">{uiText("login.title")}</h1>
          <p className="text-body text-muted">{uiText("login.tagline")}</p>
        </header>
      )}

      <fieldset disabled={disabled} className={cx("flex flex-col disabled:opacity-90", sentTo ? "gap-2" : "gap-3")}>
        <Btn
          variant="white"
          full
          className="h-11"
          onClick={() => void google()}
          disabled={disabled || googleBusy}
          aria-busy={googleBusy}
        >
          {googleBusy ? <Spinner /> : <GoogleMark />}
          {uiText("login.google")}
        </Btn>
        <div className="flex items-center gap-3 text-caption text-subtle">
          <span className="h-px flex-1 bg-line" />
          {uiText("login.or")}
          <span className="h-px flex-1 bg-line" />
        </div>
        <form
          className="flex flex-col gap-2"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void send(email, false);
          }}
        >
          <div className="flex items-end gap-2">
            <label className="flex min-w-0 flex-1 flex-col gap-1.5">
              <span className="text-caption text-ink-2">{uiText("account.email")}</span>
              <input
                type="email"
                name="email"
                autoFocus
                required
                inputMode="email"
                autoComplete="email"
                placeholder="name@example.com"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
                className="h-10 rounded-md border border-line bg-surface-2 px-3 text-body text-ink placeholder:text-subtle focus:border-accent"
              />
            </label>
            {sentTo && submitButton}
          </div>
          {error ? (
            <Notice tone="danger">{error}</Notice>
          ) : sentTo ? (
            <Notice tone="success">{uiText("login.checkEmail.detail", { email: email.trim() || "…" })}</Notice>
          ) : null}
          {!sentTo && submitButton}
        </form>
        {sentTo && (
          <CodeForm
            key={codeKey}
            testId="email"
            autoFocus
            length={8}
            label={uiText("login.code.label")}
            hint={uiText("login.code.hint")}
            submitText={uiText("login.code.submit")}
            busyText={uiText("login.code.verifying")}
            onSubmit={async (code) => {
              try {
                await account.verifyEmailCode(email.trim() || sentTo, code);
                return null;
              } catch (e) {
                return uiText(codeErrorKey(msg(e)));
              }
            }}
          />
        )}
        {!sentTo && <p className="text-center text-micro text-muted">{uiText("login.magic.hint")}</p>}
      </fieldset>

      {googleBusy && account.mode === "supabase" && (
        <div className="flex items-center gap-2 rounded-md bg-surface-2 px-3 py-2 text-caption" data-google-wait>
          <Spinner className="text-accent" />
          <span className="flex-1">{uiText("login.google.waiting")}</span>
          <Btn variant="ghost" className="h-7 px-2" onClick={() => void account.reopenGoogle().catch(() => {})}>
            {uiText("login.google.reopen")}
          </Btn>
          <Btn
            variant="ghost"
            className="h-7 px-2"
            onClick={() => {
              setGoogleBusy(false);
              setError(null);
            }}
          >
            {uiText("login.google.cancel")}
          </Btn>
        </div>
      )}
      {account.mode === "mock" && (
        <p
          data-demo
          className="rounded-md border border-warning/40 bg-warning-soft px-3 py-2 text-caption text-warning-ink"
        >
          {uiText("account.demo")}
        </p>
      )}
      {/* A build without the web application's address has no site to send the user to. */}
      {webAppBase() && (
        <button
          type="button"
          className="text-center text-caption text-accent-ink hover:underline"
          onClick={() => inShell && NativeBridge.openWeb().catch(() => {})}
        >
          {uiText("login.web")}
        </button>
      )}
    </div>
  );
}
