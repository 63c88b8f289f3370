// "Only my voice" in the bar: its own texts, pt-BR.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "Não foi possível ativar agora. A tradução segue normalmente; tente de novo depois.",
  "onlyMe.offFailed":
    "Não foi possível desativar agora. Outras vozes perto de você continuam sendo ignoradas; tente de novo depois.",
};

export default texts;
