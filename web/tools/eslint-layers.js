// The front end's layers, read top-down: windows → features → ui → platform.
// A module imports only from its own layer or a lower one; a window or another
// feature reaches a feature only through that feature's index (a window also
// through its lazy.ts, the handles of the views it loads on first use, which
// the index does not name), and a window never reaches another window. Only
// relative imports inside src/ are checked.
import { dirname, relative, resolve, sep } from "node:path";

const rank = { platform: 0, ui: 1, features: 2, windows: 3 };

/** The layer and, for features and windows, the unit of a file under src/. */
function placeOf(srcDir, file) {
  const rel = relative(srcDir, file);
  if (rel.startsWith("..")) return null;
  const [layer, unit, ...rest] = rel.split(sep);
  if (!(layer in rank)) return null;
  return { layer, unit: layer === "features" || layer === "windows" ? unit : "", rest };
}

/** @type {import("eslint").Rule.RuleModule} */
const downward = {
  meta: {
    type: "problem",
    docs: { description: "imports go only downward: windows → features → ui → platform" },
    schema: [],
    messages: {
      upward: "{{from}} may not import from {{to}}: imports go windows → features → ui → platform.",
      sideways: "A window does not import another window ({{to}}).",
      deep: "Feature {{from}} reaches feature {{to}} only through its index ('features/{{to}}').",
      deepFromWindow:
        "Window {{from}} reaches feature {{to}} only through its index ('features/{{to}}'), or its views loaded on first use through 'features/{{to}}/lazy'.",
    },
  },
  create(context) {
    const file = context.filename;
    const srcDir = resolve(file.slice(0, file.lastIndexOf(`${sep}src${sep}`) + 4));
    if (!file.includes(`${sep}src${sep}`)) return {};
    const me = placeOf(srcDir, file);
    if (!me) return {};
    function check(node, spec) {
      if (typeof spec !== "string" || !spec.startsWith(".")) return;
      const target = resolve(dirname(file), spec.split("?")[0]);
      const it = placeOf(srcDir, target);
      if (!it) return;
      if (rank[it.layer] > rank[me.layer]) {
        context.report({ node, messageId: "upward", data: { from: me.layer, to: it.layer } });
      } else if (it.layer === "windows" && me.layer === "windows" && it.unit !== me.unit) {
        context.report({ node, messageId: "sideways", data: { to: it.unit } });
      } else if (it.layer === "features" && me.layer === "windows") {
        const entry = it.rest.length === 0 || (it.rest.length === 1 && /^(index|lazy)(\.tsx?)?$/.test(it.rest[0]));
        if (!entry) context.report({ node, messageId: "deepFromWindow", data: { from: me.unit, to: it.unit } });
      } else if (it.layer === "features" && me.layer === "features" && it.unit !== me.unit) {
        const viaIndex = it.rest.length === 0 || (it.rest.length === 1 && /^index(\.tsx?)?$/.test(it.rest[0]));
        if (!viaIndex) context.report({ node, messageId: "deep", data: { from: me.unit, to: it.unit } });
      }
    }
    return {
      ImportDeclaration: (n) => check(n.source, n.source.value),
      ExportNamedDeclaration: (n) => n.source && check(n.source, n.source.value),
      ExportAllDeclaration: (n) => check(n.source, n.source.value),
      ImportExpression: (n) => n.source.type === "Literal" && check(n.source, n.source.value),
    };
  },
};

export default { rules: { downward } };
