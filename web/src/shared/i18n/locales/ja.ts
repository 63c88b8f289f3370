// Interface texts, ja.
const texts: Readonly<Record<string, string>> = {};

export default texts;
