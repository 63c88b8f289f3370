// Interface texts, zh-Hans.
const texts: Readonly<Record<string, string>> = {};

export default texts;
