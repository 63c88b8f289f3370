// "Only my voice" in the bar: its own texts, ja.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "現在オンにできません。翻訳はそのまま続きます。あとでもう一度お試しください。",
  "onlyMe.offFailed": "現在オフにできません。周りのほかの声は引き続き無視されます。あとでもう一度お試しください。",
};

export default texts;
