// The virtual camera's own text table, in every interface locale, and the delay as it is shown.
import { currentLocale, type TextValues, type UiLocale } from "../../platform/i18n/locale";
import { moduleTextFor, type ModuleTables } from "../../platform/i18n/moduleText";
import ptBR from "./texts/camera/pt-BR";
import enUS from "./texts/camera/en-US";
import es from "./texts/camera/es";
import fr from "./texts/camera/fr";
import de from "./texts/camera/de";
import it from "./texts/camera/it";
import nl from "./texts/camera/nl";
import pl from "./texts/camera/pl";
import tr from "./texts/camera/tr";
import ru from "./texts/camera/ru";
import ja from "./texts/camera/ja";
import zhHans from "./texts/camera/zh-Hans";
import ko from "./texts/camera/ko";
import hi from "./texts/camera/hi";
import id from "./texts/camera/id";
import ar from "./texts/camera/ar";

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
