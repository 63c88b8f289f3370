// Small pieces the phone views share. Names, numbers and the service's own
// texts are always text children, never markup.
import type { ReactNode } from "react";
import { Phone as PhoneIcon } from "lucide-react";
import { currentLocale, languageName, uiText, uiTextOf } from "../../../platform/i18n/locale";
import { FlagIcon } from "../../../ui/flags";
import { initials } from "../../../ui/kit";
import type { FromNumber, PhoneIssue } from "../records";
import { displayNumber, flagCountry, hasRefusalText, refusalKey } from "../rules";

export function NoticeCard({
  tone,
  icon,
  title,
  detail,
  action,
  attrs,
}: {
  tone?: "warn" | "err";
  icon: ReactNode;
  title?: string;
  detail: string;
  action?: ReactNode;
  attrs?: Record<string, string>;
}) {
  const look =
    tone === "warn"
      ? "bg-warning-soft text-warning-ink"
      : tone === "err"
        ? "bg-danger-soft text-danger"
        : "bg-white/10 text-white/80";
  return (
    <div className="flex flex-col items-center gap-2 px-2 py-4 text-center" {...attrs}>
      <span aria-hidden className={`inline-flex size-11 items-center justify-center rounded-full ${look}`}>
        {icon}
      </span>
      {title ? <p className="text-body font-semibold">{title}</p> : null}
      <p className="max-w-[300px] text-caption text-white/70">{detail}</p>
      {action ? <div className="mt-1">{action}</div> : null}
    </div>
  );
}

export function InitialsCircle({ name, size = 32, pulse }: { name?: string | null; size?: number; pulse?: boolean }) {
  const icon = size > 40 ? 20 : 14;
  return (
    <span
      aria-hidden
      className="relative inline-flex shrink-0 items-center justify-center rounded-full bg-white/15 font-semibold text-white"
      style={{ width: size, height: size, fontSize: Math.round(size * 0.38) }}
    >
      {pulse ? (
        <span className="absolute inset-0 animate-ping rounded-full bg-accent/40 motion-reduce:animate-none" />
      ) : null}
      {name ? initials(name) : <PhoneIcon size={icon} />}
    </span>
  );
}

export function LangChip({ code }: { code: string }) {
  return (
    <span className="inline-flex h-4 items-center rounded-[4px] bg-white/10 px-1 text-micro font-semibold uppercase tracking-wide text-white/85">
      {(code.split("-")[0] ?? code).toUpperCase()}
    </span>
  );
}

export function Flag({ country, size = 14 }: { country: string | null | undefined; size?: number }) {
  const c = flagCountry(country);
  return c ? <FlagIcon country={c} size={size} /> : null;
}

/** The country's name in the interface language; the code itself when the platform has none. */
export function regionName(country: string): string {
  try {
    return new Intl.DisplayNames([currentLocale()], { type: "region" }).of(country.toUpperCase()) ?? country;
  } catch {
    return country;
  }
}

export function fromLabel(n: FromNumber): string {
  // The number keeps its own order inside right-to-left text (an option cannot take a direction of its own).
  const shown = `\u2066${displayNumber(n.e164)}\u2069`;
  if (n.label) return `${shown} · ${n.label}`;
  if (n.shared) return `${shown} · ${uiText("phone.from.shared")}`;
  return shown;
}

export function langLabel(code: string | null | undefined): string {
  return !code || code === "auto" ? uiText("phone.hear.auto") : languageName(code);
}

/** The wait of a refusal "starting": seconds below 90, else minutes. */
function waitText(etaS: number): string {
  return etaS < 90 ? `${Math.max(1, Math.round(etaS))} s` : `${Math.round(etaS / 60)} min`;
}

/** What the dialer says for a refusal. */
export function issueText(issue: PhoneIssue): string {
  let text = !hasRefusalText(issue.code) && issue.message ? issue.message : uiTextOf(refusalKey(issue.code));
  if (issue.code === "starting" && issue.etaS && issue.etaS > 0) text += ` (~${waitText(issue.etaS)})`;
  return text;
}

/** Two-digit hour and minute of a time in the interface locale. */
export function hourMinute(iso: string | null | undefined): string {
  const t = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(t)) return "";
  return new Intl.DateTimeFormat(currentLocale(), { hour: "2-digit", minute: "2-digit" }).format(t);
}

export function dayMonth(iso: string | null | undefined): string {
  const t = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(t)) return "";
  return new Intl.DateTimeFormat(currentLocale(), { day: "2-digit", month: "2-digit" }).format(t);
}

/** Buttons of the phone views keep their presses from the bar below them. */
export const keepPress = {
  onPointerDown: (e: { stopPropagation(): void }) => e.stopPropagation(),
  onPointerUp: (e: { stopPropagation(): void }) => e.stopPropagation(),
};
