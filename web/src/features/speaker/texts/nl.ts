// "Only my voice" in the bar: its own texts, nl.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Aanzetten lukt nu niet. De vertaling gaat gewoon door; probeer het later opnieuw.",
  "onlyMe.offFailed":
    "Uitzetten lukt nu niet. Andere stemmen om je heen worden nog steeds genegeerd; probeer het later opnieuw.",
};

export default texts;
