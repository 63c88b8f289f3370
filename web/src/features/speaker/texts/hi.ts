// "Only my voice" in the bar: its own texts, hi.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "अभी चालू नहीं हो सका। अनुवाद पहले की तरह चलता रहेगा; बाद में फिर कोशिश करें।",
  "onlyMe.offFailed": "अभी बंद नहीं हो सका। आपके आस-पास की दूसरी आवाज़ें अब भी अनदेखी की जा रही हैं; बाद में फिर कोशिश करें।",
};

export default texts;
