// Interface texts, ar.
const texts: Readonly<Record<string, string>> = {};

export default texts;
