// "Only my voice" in the bar: its own texts, zh-Hans.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "目前无法开启。翻译照常进行；请稍后再试。",
  "onlyMe.offFailed": "目前无法关闭。你附近的其他声音仍会被忽略；请稍后再试。",
};

export default texts;
