// Interface texts, es.
const texts: Readonly<Record<string, string>> = {};

export default texts;
