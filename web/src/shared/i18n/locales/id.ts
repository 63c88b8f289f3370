// Interface texts, id.
const texts: Readonly<Record<string, string>> = {};

export default texts;
