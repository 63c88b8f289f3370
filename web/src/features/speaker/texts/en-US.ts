// "Only my voice" in the bar: its own texts, en-US.
const texts = {
  "onlyMe.failed": "Could not turn it on right now. Translation goes on as usual; try again later.",
};

export default texts;

declare module "../../../platform/i18n/texts" {
  interface TextTables {
    speaker: typeof texts;
  }
}
