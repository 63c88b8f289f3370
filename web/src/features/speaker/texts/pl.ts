// "Only my voice" in the bar: its own texts, pl.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Nie udało się teraz włączyć. Tłumaczenie działa jak zwykle; spróbuj później.",
  "onlyMe.offFailed": "Nie udało się teraz wyłączyć. Inne głosy w pobliżu są nadal ignorowane; spróbuj później.",
};

export default texts;
