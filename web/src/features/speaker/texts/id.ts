// "Only my voice" in the bar: its own texts, id.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Tidak dapat menyalakannya saat ini. Terjemahan tetap berjalan seperti biasa; coba lagi nanti.",
  "onlyMe.offFailed": "Tidak dapat mematikannya saat ini. Suara lain di dekat Anda masih diabaikan; coba lagi nanti.",
};

export default texts;
