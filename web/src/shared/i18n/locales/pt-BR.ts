// Interface texts, pt-BR.
const texts: Readonly<Record<string, string>> = {
  "app.title": "Velmora",
  "common.cancel": "Cancelar",
  "common.close": "Fechar",
};

export default texts;
