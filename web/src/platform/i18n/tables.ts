// The 16 text tables, indexed by interface locale.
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
import type { UiLocale } from "./locale";

export const uiTables: Readonly<Record<UiLocale, Readonly<Record<string, string>>>> = {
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
