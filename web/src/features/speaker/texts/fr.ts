// "Only my voice" in the bar: its own texts, fr.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Activation impossible pour le moment. La traduction continue normalement ; réessayez plus tard.",
  "onlyMe.offFailed":
    "Désactivation impossible pour le moment. Les autres voix autour de vous restent ignorées ; réessayez plus tard.",
};

export default texts;
