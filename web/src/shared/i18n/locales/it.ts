// Interface texts, it.
const texts: Readonly<Record<string, string>> = {};

export default texts;
