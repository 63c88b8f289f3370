// Rules of the sign-in window: the phase, failure texts, the e-mail check,
// the tray's texts and the company sign-in lookup.
import type { TextKey } from "../../platform/i18n/texts";
import { uiTextFor } from "../../platform/i18n/locale";
import type { TrayTexts } from "../../platform/types";
import { webFetch, webJoin, withQuery } from "../../platform/backend/webApi";
import { SIGNIN_LINK_STALE } from "../../platform/backend/authCallback";

export type Phase = "loading" | "login" | "onboarding" | "ready";
export type ForcedPhase = { phase: "login" | "ready" } | { phase: "onboarding"; step: number };

/** "login", "ready", "onboarding" or "onboarding:<2..5>"; anything else forces nothing. */
export function parseForcedPhase(text: string | null | undefined): ForcedPhase | null {
  const t = (text ?? "").trim();
  const [name, stepText] = t.split(":", 2) as [string, string | undefined];
  if (name === "login" || name === "ready") return { phase: name };
  if (name === "onboarding") {
    const n = Number(stepText);
    return { phase: "onboarding", step: [2, 3, 4, 5].includes(n) ? n : 1 };
  }
  return null;
}

export function computePhase(p: {
  accountReady: boolean;
  settingsLoaded: boolean;
  signedIn: boolean;
  mfaPending: boolean;
  onboardingDone: boolean;
}): Phase {
  if (!p.accountReady || !p.settingsLoaded) return "loading";
  if (!p.signedIn || p.mfaPending) return "login";
  return p.onboardingDone ? "ready" : "onboarding";
}

const RATE = (m: string) => m.includes("rate limit") || m.includes("too many") || m.includes("security purposes");

/** The text key for a failure to send the e-mail link (and for Google and callback failures). */
export function sendErrorKey(message: string): TextKey {
  // A callback link that no sign-in waits for: only a new link helps.
  if (message === SIGNIN_LINK_STALE) return "auth.err.link";
  const m = message.toLowerCase();
  if (m.includes("sending") && m.includes("email")) return "auth.err.smtp";
  if (RATE(m)) return "auth.err.rate";
  if (
    m.includes("invalid email") ||
    m.includes("unable to validate email") ||
    (m.includes("email address") && m.includes("invalid"))
  )
    return "auth.err.email";
  return "auth.err.generic";
}

/** The text key for a failed e-mail code. */
export function codeErrorKey(message: string): TextKey {
  const m = message.toLowerCase();
  if (RATE(m)) return "auth.err.rate";
  if (m.includes("expired") || m.includes("invalid") || m.includes("token")) return "auth.err.code";
  return "auth.err.generic";
}

/** The text key for a failed second-factor code. */
export function mfaErrorKey(message: string): TextKey {
  const m = message.toLowerCase();
  return m.includes("rate") || m.includes("too many") ? "auth.err.rate" : "mfa.err.code";
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;
export const validEmail = (text: string) => EMAIL.test(text.trim());

const TRAY_KEYS: Record<keyof TrayTexts, TextKey> = {
  on: "tray.on",
  off: "tray.off",
  show: "tray.show",
  settings: "tray.settings",
  login: "tray.login",
  copyLink: "bar.link",
  createRoom: "tray.createRoom",
  joinRoom: "tray.joinRoom",
  call: "tray.call",
  signOut: "tray.signOut",
  signOutTitle: "tray.signOut.title",
  signOutMessage: "tray.signOut.message",
  signOutOk: "account.signOut.btn",
  cancel: "account.signOut.cancel",
  quit: "general.quit",
  tooltipOn: "tray.tooltip.on",
  tooltipOff: "tray.tooltip.off",
  tooltipSignIn: "tray.tooltip.signIn",
  tooltipAlert: "tray.tooltip.alert",
  tooltipRoom: "tray.tooltip.room",
};

/** The tray's 20 texts in a locale; {msg} and {name} stay for the tray to fill. */
export function trayTexts(locale: string): TrayTexts {
  const out = {} as TrayTexts;
  for (const [field, key] of Object.entries(TRAY_KEYS) as [keyof TrayTexts, TextKey][])
    out[field] = uiTextFor(locale, key);
  return out;
}

// ---- company sign-in ---------------------------------------------------------

export interface SsoConnection {
  id: string;
  idp: string;
  name: string;
  help: string;
}

export interface SsoLookup {
  kind: "single" | "choose";
  connections: SsoConnection[];
  orgName: string;
  enforced: boolean;
}

/** Asks the web application whether the address signs in through its company; any failure: no. */
export async function ssoLookup(webUrl: string, email: string): Promise<SsoLookup | null> {
  try {
    const res = await webFetch(webJoin(webUrl, "api/auth/sso-lookup"), {
      method: "POST",
      json: { email },
      limitMs: 10_000,
    });
    if (!res.ok) return null;
    const v = (await res.json()) as Record<string, unknown>;
    const kind = v.kind;
    const connections = (Array.isArray(v.connections) ? v.connections : [])
      .filter((c): c is Record<string, unknown> => !!c && typeof c === "object")
      .map((c) => ({
        id: String(c.id ?? ""),
        idp: String(c.idp ?? ""),
        name: String(c.name ?? ""),
        help: typeof c.help === "string" ? c.help : "",
      }))
      .filter((c) => c.id);
    if ((kind !== "single" && kind !== "choose") || connections.length === 0) return null;
    return {
      kind,
      connections,
      orgName: typeof v.orgName === "string" ? v.orgName : "",
      enforced: v.enforced === true,
    };
  } catch {
    return null;
  }
}

export function ssoStartUrl(webUrl: string, connectionId: string, email: string): string {
  return withQuery(webJoin(webUrl, "auth/sso/start"), {
    connection: connectionId,
    client: "desktop",
    login_hint: email,
    next: "/",
  });
}

type CompanyKey = "company" | "choose" | "other" | "link" | "waitTitle" | "copy" | "cancel";
const COMPANY: Record<"en" | "pt-BR", Record<CompanyKey, string>> = {
  en: {
    company: "Your company uses its own sign-in on Velmora",
    choose: "Choose your sign-in",
    other: "Use another email",
    link: "Get a link by email",
    waitTitle: "Continue in your browser",
    copy: "Copy link",
    cancel: "Cancel",
  },
  "pt-BR": {
    company: "Sua empresa usa o login dela no Velmora",
    choose: "Escolha seu acesso",
    other: "Usar outro e-mail",
    link: "Receber link por e-mail",
    waitTitle: "Continue no navegador",
    copy: "Copiar link",
    cancel: "Cancelar",
  },
};

/** The company sign-in step's texts: its own pt-BR set, English for every other locale. */
export function companyTexts(locale: string) {
  const pt = locale === "pt-BR";
  const t = COMPANY[pt ? "pt-BR" : "en"];
  return {
    ...t,
    continueWith: (org: string) =>
      pt
        ? org
          ? `Continuar com o acesso da ${org}`
          : "Continuar com o acesso da sua empresa"
        : org
          ? `Continue with ${org} sign-in`
          : "Continue with your company sign-in",
    enforced: (org: string) =>
      pt
        ? `Na ${org} o acesso é só pelo login da empresa. Problemas? Fale com o TI da sua empresa.`
        : `At ${org} you can only sign in with the company sign-in. Trouble? Contact your IT team.`,
    waitBody: (org: string) =>
      pt
        ? `Abrimos o login da ${org} no seu navegador. Quando terminar, você volta para cá sozinho.`
        : `We opened the ${org} sign-in in your browser. When you finish, you come back here automatically.`,
  };
}

export type IdpLogo = "google" | "entra" | "okta" | "keycloak" | "oracle";

/**
 * How an identity provider is drawn: the providers with a logo get it, the
 * rest letters on a plain tile; `name` is what the mark is called for people
 * who cannot see it.
 */
export function idpMark(idp: string): { logo: IdpLogo; name: string } | { letters: string; name: string } {
  switch (idp) {
    case "google":
      return { logo: idp, name: "Google" };
    case "entra":
      return { logo: idp, name: "Microsoft Entra ID" };
    case "okta":
      return { logo: idp, name: "Okta" };
    case "keycloak":
      return { logo: idp, name: "Keycloak" };
    case "oracle":
      return { logo: idp, name: "Oracle" };
    case "jumpcloud":
      return { letters: "JC", name: "JumpCloud" };
    case "oidc":
      return { letters: "ID", name: "OpenID Connect" };
    default:
      return { letters: "SA", name: "SAML" };
  }
}
