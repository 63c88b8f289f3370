// "Only my voice" in the bar: its own texts, en-US.
const texts = {
  "onlyMe.failed": "Could not turn it on right now. Translation goes on as usual; try again later.",
  "onlyMe.offFailed": "Could not turn it off right now. Other voices near you are still ignored; try again later.",
};

export default texts;

declare module "../../../platform/i18n/texts" {
  interface TextTables {
    speaker: typeof texts;
  }
}
