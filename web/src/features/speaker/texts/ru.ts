// "Only my voice" in the bar: its own texts, ru.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Сейчас не удалось включить. Перевод работает как обычно; попробуйте позже.",
  "onlyMe.offFailed": "Сейчас не удалось выключить. Другие голоса рядом по-прежнему игнорируются; попробуйте позже.",
};

export default texts;
