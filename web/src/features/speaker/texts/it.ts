// "Only my voice" in the bar: its own texts, it.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Impossibile attivarlo al momento. La traduzione continua come sempre; riprova più tardi.",
  "onlyMe.offFailed":
    "Impossibile disattivarlo al momento. Le altre voci vicino a te restano ignorate; riprova più tardi.",
};

export default texts;
