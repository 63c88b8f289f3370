// The company sign-in step: the organisation's own identity provider instead
// of the e-mail link, opened in the browser; the result returns as a callback link.
import { NativeBridge, inShell } from "../../platform/bridge";
import { currentLocale } from "../../platform/i18n/locale";
import { companyTexts, ssoStartUrl, type SsoConnection, type SsoLookup } from "./rules";
import { IdpMark } from "./IdpMark";
import { Chevron } from "../../ui/kit";
import { Btn, Spinner } from "../../features/account";

export interface CompanyStep {
  email: string;
  lookup: SsoLookup;
  waitingUrl: string | null;
}

function initials(name: string): string {
  const parts = name.trim().split(/\s+/).filter(Boolean);
  return ((parts[0]?.[0] ?? "") + (parts[1]?.[0] ?? "")).toUpperCase() || "?";
}

export function CompanySignIn(props: {
  step: CompanyStep;
  webUrl: string;
  beginSignIn: () => Promise<void>;
  onWaiting: (url: string) => void;
  onLink: () => void;
  onLeave: () => void;
}) {
  const { step } = props;
  const t = companyTexts(currentLocale());
  const org = step.lookup.orgName;

  const open = async (c: SsoConnection) => {
    const url = ssoStartUrl(props.webUrl, c.id, step.email);
    await props.beginSignIn().catch(() => {});
    try {
      if (!inShell) throw new Error("no shell");
      await NativeBridge.openUrl(url);
    } catch {
      window.open(url, "_blank", "noopener");
    }
    props.onWaiting(url);
  };

  if (step.waitingUrl) {
    const url = step.waitingUrl;
    return (
      <section className="flex flex-col items-center gap-3 text-center" data-company="waiting">
        <Spinner className="size-6 text-accent" />
        <h2 className="font-head text-h2">{t.waitTitle}</h2>
        <p className="text-body text-muted">{t.waitBody(org)}</p>
        <div className="flex gap-2">
          <Btn
            onClick={() => (inShell ? NativeBridge.copyText(url) : navigator.clipboard.writeText(url)).catch(() => {})}
          >
            {t.copy}
          </Btn>
          <Btn variant="ghost" onClick={props.onLeave}>
            {t.cancel}
          </Btn>
        </div>
      </section>
    );
  }

  return (
    <section className="flex flex-col gap-3" data-company={step.lookup.kind}>
      <h2 className="font-head text-h2">{step.lookup.kind === "single" ? org : t.choose}</h2>
      <input
        readOnly
        value={step.email}
        aria-label="email"
        className="h-10 rounded-md border border-line bg-surface px-3 text-body text-muted"
      />
      {step.lookup.kind === "single" ? (
        <>
          <div className="flex items-center gap-3">
            <span className="grid size-9 place-items-center rounded-full bg-accent-soft font-head text-caption font-semibold text-accent-ink">
              {initials(org)}
            </span>
            <span className="text-body text-ink-2">{t.company}</span>
          </div>
          {step.lookup.connections[0] && (
            <Btn variant="white" full className="h-12" onClick={() => void open(step.lookup.connections[0]!)}>
              <IdpMark idp={step.lookup.connections[0].idp} />
              {t.continueWith(org)}
            </Btn>
          )}
        </>
      ) : (
        <ul className="flex flex-col gap-1.5">
          {step.lookup.connections.map((c) => (
            <li key={c.id}>
              <button
                type="button"
                onClick={() => void open(c)}
                className="flex w-full items-center gap-3 rounded-md border border-line bg-surface-2 px-3 py-2 text-start hover:bg-surface-3"
              >
                <IdpMark idp={c.idp} />
                <span className="flex min-w-0 flex-1 flex-col">
                  <span className="text-body text-ink">{c.name}</span>
                  {c.help && <span className="text-micro text-muted">{c.help}</span>}
                </span>
                <Chevron className="text-muted" />
              </button>
            </li>
          ))}
        </ul>
      )}
      {step.lookup.enforced ? (
        <p className="text-caption text-muted" data-enforced>
          {t.enforced(org)}
        </p>
      ) : (
        <Btn full onClick={props.onLink}>
          {t.link}
        </Btn>
      )}
      <Btn variant="ghost" full onClick={props.onLeave}>
        {t.other}
      </Btn>
    </section>
  );
}
