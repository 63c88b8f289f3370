// The avatar picker's own text table, in every interface locale.
import { currentLocale, type TextValues, type UiLocale } from "../../platform/i18n/locale";
import { moduleTextFor, type ModuleTables } from "../../platform/i18n/moduleText";
import ptBR from "./texts/avatar/pt-BR";
import enUS from "./texts/avatar/en-US";
import es from "./texts/avatar/es";
import fr from "./texts/avatar/fr";
import de from "./texts/avatar/de";
import it from "./texts/avatar/it";
import nl from "./texts/avatar/nl";
import pl from "./texts/avatar/pl";
import tr from "./texts/avatar/tr";
import ru from "./texts/avatar/ru";
import ja from "./texts/avatar/ja";
import zhHans from "./texts/avatar/zh-Hans";
import ko from "./texts/avatar/ko";
import hi from "./texts/avatar/hi";
import id from "./texts/avatar/id";
import ar from "./texts/avatar/ar";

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
