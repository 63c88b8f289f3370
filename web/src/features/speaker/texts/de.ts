// "Only my voice" in the bar: its own texts, de.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed":
    "Einschalten gerade nicht möglich. Die Übersetzung läuft normal weiter; versuchen Sie es später erneut.",
};

export default texts;
