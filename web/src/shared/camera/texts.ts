// The virtual camera's own text table, in every interface locale, and the delay as it is shown.
import { currentLocale, type TextValues, type UiLocale } from "../i18n/locale";
import { moduleTextFor, type ModuleTables } from "../i18n/moduleText";
import ptBR from "./locales/pt-BR";
import enUS from "./locales/en-US";
import es from "./locales/es";
import fr from "./locales/fr";
import de from "./locales/de";
import it from "./locales/it";
import nl from "./locales/nl";
import pl from "./locales/pl";
import tr from "./locales/tr";
import ru from "./locales/ru";
import ja from "./locales/ja";
import zhHans from "./locales/zh-Hans";
import ko from "./locales/ko";
import hi from "./locales/hi";
import id from "./locales/id";
import ar from "./locales/ar";

export type CamTextKey = keyof typeof enUS;

export const camTexts: Readonly<Record<UiLocale, Readonly<Record<CamTextKey, string>>>> & ModuleTables = {
  "pt-BR": ptBR,
  "en-US": enUS,
  es,
  fr,
  de,
  it,
  nl,
  pl,
  tr,
  ru,
  ja,
  "zh-Hans": zhHans,
  ko,
  hi,
  id,
  ar,
};

export function camTextFor(locale: string, key: string, params?: TextValues): string {
  return moduleTextFor(camTexts, locale, key, params);
}

export function camText(key: string, params?: TextValues): string {
  return camTextFor(currentLocale(), key, params);
}

/** A delay as seconds with exactly one decimal, rounded to the nearest 100 ms, in the locale's number format. */
export function formatDelaySeconds(ms: number, locale: string): string {
  const tenths = Math.round(ms / 100) / 10;
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(tenths);
}
