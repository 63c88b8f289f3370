// What other features may use of the language pickers: they import it from here only.
export * from "./LangPick";
export * from "./languageList";
export * from "./recent";
// The card itself is loaded on first use straight from its module and is not
// named here (it would put the card, and the voice panel it shows, into the
// import graph of every page that picks a language); what the bar hands it is
// in ./card.
export * from "./card";
