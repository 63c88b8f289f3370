// The camera's and the avatar picker's texts, through the one lookup: the
// page's locale, else en-US, else the key itself.
import { uiTextFor, uiTextOf, type TextValues } from "../../platform/i18n/locale";
import type { TextKey } from "../../platform/i18n/texts";
import type en from "./texts/en-US";

export type CamKey = keyof typeof en & TextKey;

export const camText = (key: CamKey | string, params?: TextValues): string => uiTextOf(key, params);

export const camTextFor = (locale: string, key: CamKey, params?: TextValues): string => uiTextFor(locale, key, params);
