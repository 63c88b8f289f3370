// Languages and countries shown as small round flags.
import type { CSSProperties } from "react";
import { mergeClasses } from "../kit/classes";
import { flagImages } from "./images";

/** The default flag of each supported language. */
export const languageFlags: Readonly<Record<string, string>> = {
  pt: "br",
  en: "us",
  es: "es",
  it: "it",
  fr: "fr",
  de: "de",
  nl: "nl",
  tr: "tr",
  zh: "cn",
  ja: "jp",
  ko: "kr",
  ru: "ru",
  pl: "pl",
  uk: "ua",
  sv: "se",
  vi: "vn",
  da: "dk",
  nb: "no",
  hi: "in",
  ar: "sa",
  el: "gr",
  id: "id",
  cs: "cz",
  fi: "fi",
  ro: "ro",
  hu: "hu",
};

/** Flags that exist: those of the languages, plus three reachable only through a region or country. */
export const flagCodes: ReadonlySet<string> = new Set([...Object.values(languageFlags), "gb", "mx", "pt"]);

export function flagForLanguage(tag: string | null | undefined): string | undefined {
  const t = (tag ?? "").trim();
  if (!t || t.toLowerCase() === "auto") return undefined;
  const [lang = "", region] = t.replace("_", "-").split("-");
  const r = region?.toLowerCase();
  if (r && flagCodes.has(r)) return r;
  const l = lang.toLowerCase();
  return Object.hasOwn(languageFlags, l) ? languageFlags[l] : undefined;
}

export function flagForCountry(code: string | null | undefined): string | undefined {
  const c = (code ?? "").trim().toLowerCase();
  return flagCodes.has(c) ? c : undefined;
}

export type FlagIconProps = {
  lang?: string | null;
  country?: string | null;
  size?: number;
  className?: string;
};

export function FlagIcon({ lang, country, size = 16, className }: FlagIconProps) {
  const code = country !== undefined && country !== null ? flagForCountry(country) : flagForLanguage(lang);
  if (!code) return null;
  const style: CSSProperties = { width: size, height: size };
  return (
    <img
      src={flagImages[code]}
      alt=""
      aria-hidden="true"
      draggable={false}
      width={size}
      height={size}
      data-flag={code}
      style={style}
      className={mergeClasses("shrink-0 rounded-full object-cover ring-1 ring-line", className)}
    />
  );
}
