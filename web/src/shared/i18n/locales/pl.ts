// Interface texts, pl.
const texts: Readonly<Record<string, string>> = {};

export default texts;
