// "Only my voice" in the bar: its own texts, ar.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "تعذّر التشغيل الآن. تستمر الترجمة كالمعتاد؛ حاول مرة أخرى لاحقًا.",
  "onlyMe.offFailed": "تعذّر الإيقاف الآن. لا تزال الأصوات الأخرى القريبة منك متجاهَلة؛ حاول مرة أخرى لاحقًا.",
};

export default texts;
