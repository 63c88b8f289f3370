// "Only my voice" in the bar: its own texts, ja.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "現在オンにできません。翻訳はそのまま続きます。あとでもう一度お試しください。",
};

export default texts;
