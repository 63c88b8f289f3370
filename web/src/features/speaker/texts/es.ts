// "Only my voice" in the bar: its own texts, es.
const texts: Readonly<Record<string, string>> = {
  "onlyMe.failed": "No se pudo activar ahora. La traducción sigue como siempre; inténtalo más tarde.",
  "onlyMe.offFailed":
    "No se pudo desactivar ahora. Las otras voces cerca de ti se siguen ignorando; inténtalo más tarde.",
};

export default texts;
