// The page's locale for a view that must follow it even when its parent does
// not render it again (a memoised view, or one above the view that applies the
// locale): it renders again on a switch of locale and when a text table
// arrives, so that its texts never stay in the old language or empty.
import { useSyncExternalStore } from "react";
import { currentLocale, subscribeLocale, type UiLocale } from "./locale";
import { subscribeTexts, textsVersion } from "./texts";

export function useUiLocale(): UiLocale {
  useSyncExternalStore(subscribeTexts, textsVersion, textsVersion);
  return useSyncExternalStore(subscribeLocale, currentLocale, currentLocale);
}
