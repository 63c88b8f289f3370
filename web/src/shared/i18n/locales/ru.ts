// Interface texts, ru.
const texts: Readonly<Record<string, string>> = {};

export default texts;
