// "Only my voice" in the bar: its own texts, tr.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Şu anda açılamadı. Çeviri her zamanki gibi sürüyor; daha sonra tekrar deneyin.",
  "onlyMe.offFailed":
    "Şu anda kapatılamadı. Yakınınızdaki diğer sesler yok sayılmaya devam ediyor; daha sonra tekrar deneyin.",
};

export default texts;
