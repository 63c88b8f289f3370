// "Only my voice" in the bar: its own texts, fr.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Activation impossible pour le moment. La traduction continue normalement ; réessayez plus tard.",
};

export default texts;
