// "Only my voice" in the bar: its own texts, ko.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "지금은 켤 수 없어요. 번역은 평소대로 계속되니 나중에 다시 시도해 주세요.",
  "onlyMe.offFailed": "지금은 끌 수 없어요. 주변의 다른 목소리는 계속 무시돼요. 나중에 다시 시도해 주세요.",
};

export default texts;
