// "Only my voice" in the bar: its own texts, de.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed":
    "Einschalten gerade nicht möglich. Die Übersetzung läuft normal weiter; versuchen Sie es später erneut.",
  "onlyMe.offFailed":
    "Ausschalten gerade nicht möglich. Andere Stimmen in Ihrer Nähe werden weiter ignoriert; versuchen Sie es später erneut.",
};

export default texts;
