// What other features may use of the language pickers: they import it from here only.
export * from "./LangPick";
export * from "./languageList";
export * from "./recent";
// The card itself is loaded on first use straight from its module (a value
// export here would put it, and the voice panel it shows, into the import
// graph of every page that picks a language).
export type { LanguageCardProps, OnlyMeSlot } from "./LanguageCard";
export * from "./card";
