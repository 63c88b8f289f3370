// The avatar picker's own text table, in every interface locale.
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

export type AvTextKey = keyof typeof enUS;

export const avTexts: Readonly<Record<UiLocale, Readonly<Record<AvTextKey, string>>>> & ModuleTables = {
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

export function avTextFor(locale: string, key: string, params?: TextValues): string {
  return moduleTextFor(avTexts, locale, key, params);
}

export function avText(key: string, params?: TextValues): string {
  return avTextFor(currentLocale(), key, params);
}
