// "Only my voice" in the bar: its own texts, nl.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Aanzetten lukt nu niet. De vertaling gaat gewoon door; probeer het later opnieuw.",
};

export default texts;
