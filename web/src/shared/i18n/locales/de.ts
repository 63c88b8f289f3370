// Interface texts, de.
const texts: Readonly<Record<string, string>> = {};

export default texts;
