// "Only my voice" in the bar: its own texts, hi.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "अभी चालू नहीं हो सका। अनुवाद पहले की तरह चलता रहेगा; बाद में फिर कोशिश करें।",
};

export default texts;
