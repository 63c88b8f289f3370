// Interface texts, hi.
const texts: Readonly<Record<string, string>> = {};

export default texts;
