// The second factor: the authenticator app's 6-digit code before anything else.
import { NativeBridge, inShell } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import { type Account, CodeForm, Btn } from "../../features/account";
import { webBase } from "../../platform/backend/webApi";
import { mfaErrorKey } from "./rules";

const msg = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function MfaView({ account }: { account: Account }) {
  return (
    <div className="flex flex-col gap-4 px-7 pb-6" data-mfa>
      <header className="flex flex-col items-center gap-2 text-center">
        <svg
          width="44"
          height="44"
          viewBox="0 0 24 24"
          fill="none"
          stroke="var(--accent)"
          strokeWidth="1.8"
          aria-hidden
        >
          <path d="M12 3l7 3v6c0 4.5-3 7.5-7 9-4-1.5-7-4.5-7-9V6l7-3z" />
          <path d="M9 12l2 2 4-4" />
        </svg>
        <h1 className="font-head text-h1">{uiText("mfa.title")}</h1>
        <p className="text-body text-muted">{uiText("mfa.lead")}</p>
        {account.user?.email && <p className="text-caption text-ink-2">{account.user.email}</p>}
      </header>
      <CodeForm
        testId="mfa"
        autoFocus
        length={6}
        label={uiText("mfa.code")}
        hint={uiText("mfa.hint")}
        submitText={uiText("mfa.submit")}
        busyText={uiText("mfa.verifying")}
        onSubmit={async (code) => {
          try {
            await account.verifyMfa(code);
            return null;
          } catch (e) {
            return uiText(mfaErrorKey(msg(e)));
          }
        }}
      />
      <div className="flex justify-between">
        <Btn
          variant="ghost"
          onClick={() => {
            const b = webBase(account.webUrl);
            if (inShell && b) NativeBridge.openUrl(`${b}/mfa`).catch(() => {});
          }}
        >
          {uiText("mfa.lost")}
        </Btn>
        <Btn variant="ghost" onClick={() => void account.signOut().catch(() => {})}>
          {uiText("mfa.other")}
        </Btn>
      </div>
    </div>
  );
}
