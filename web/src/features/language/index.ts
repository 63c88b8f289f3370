// What other features may use of the language pickers: they import it from here only.
export * from "./LangPick";
export * from "./languageList";
export * from "./recent";
export { LanguageCard, type LanguageCardProps, type OnlyMeSlot } from "./LanguageCard";
export * from "./card";
