// No circles of files under src/ that import each other: a file that both
// needs and is needed by another (directly or through others) ties them into
// one piece that cannot be read, tested or loaded apart. Every import counts:
// type-only ones, re-exports and a view's `import()` too. The fix is to move
// the piece both sides share down into a module of its own.
//
// The graph of src/ is read from disk with TypeScript's import scanner (no
// type checking), once per lint run, and its circles found with Tarjan's
// algorithm; each file of a circle is told at the imports that keep it there.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import ts from "typescript";

const SOURCE = /\.(ts|tsx|js|jsx|mjs)$/;
const TRIES = ["", ".ts", ".tsx", ".js", ".jsx", "/index.ts", "/index.tsx", "/index.js"];
/**
 * The graph is read once per lint run; an editor's long-lived lint server
 * reads it again when the file it lints no longer imports what the graph
 * says, or when the graph is older than this.
 */
const FRESH_MS = 30_000;

function sourceFiles(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) sourceFiles(p, out);
    else if (SOURCE.test(name) && !name.endsWith(".d.ts")) out.push(p);
  }
  return out;
}

function resolveImport(from, spec) {
  const base = resolve(dirname(from), spec.split("?")[0]);
  for (const t of TRIES) {
    const p = base + t;
    if (existsSync(p) && statSync(p).isFile()) return p;
  }
  return null;
}

/** The relative imports of a file: [specifier, resolved file]. */
function importsOf(file, text) {
  const out = [];
  for (const imp of ts.preProcessFile(text, true, true).importedFiles) {
    if (!imp.fileName.startsWith(".")) continue;
    const target = resolveImport(file, imp.fileName);
    if (target) out.push([imp.fileName, target]);
  }
  return out;
}

/** Each file of a circle mapped to its circle's files (a set). */
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = new Map();
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next);
    next += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const members = new Set();
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      members.add(w);
    } while (w !== v);
    if (members.size > 1 || (graph.get(v) ?? []).includes(v)) for (const m of members) found.set(m, members);
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return found;
}

/** The shortest way from `start` back to `goal` inside one circle, as files. */
function wayBack(graph, members, start, goal) {
  const before = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const v = queue.shift();
    if (v === goal) break;
    for (const w of graph.get(v) ?? []) {
      if (!members.has(w) || before.has(w)) continue;
      before.set(w, v);
      queue.push(w);
    }
  }
  const way = [];
  for (let v = goal; v !== null && v !== undefined; v = before.get(v)) way.unshift(v);
  return way;
}

let cache = null;

function houseOf(srcDir, file, targets) {
  const held = cache?.srcDir === srcDir ? cache.graph.get(file) : undefined;
  const same = held !== undefined && held.length === targets.length && held.every((t, i) => t === targets[i]);
  if (cache && same && Date.now() - cache.at < FRESH_MS) return cache;
  const graph = new Map();
  for (const f of sourceFiles(srcDir)) {
    graph.set(
      f,
      importsOf(f, readFileSync(f, "utf8")).map(([, t]) => t),
    );
  }
  cache = { srcDir, at: Date.now(), graph, circles: circles(graph) };
  return cache;
}

/** @type {import("eslint").Rule.RuleModule} */
const noCycle = {
  meta: {
    type: "problem",
    docs: { description: "no circle of files under src/ that import each other" },
    schema: [],
    messages: {
      circle: "{{from}} imports {{to}}, which leads back to it ({{way}}): move the piece both share down.",
    },
  },
  create(context) {
    const file = context.filename;
    const srcDir = resolve(context.cwd, "src");
    if (!file.startsWith(srcDir + sep)) return {};
    return {
      Program(node) {
        const text = context.sourceCode.text;
        const imports = importsOf(file, text);
        const house = houseOf(
          srcDir,
          file,
          imports.map(([, t]) => t),
        );
        const members = house.circles.get(file);
        if (!members) return;
        const name = (p) => relative(srcDir, p);
        for (const [spec, target] of imports) {
          if (!members.has(target)) continue;
          const way = wayBack(house.graph, members, target, file).map(name).join(" → ");
          // The import's specifier in the text, for the report's place.
          const i = text.search(new RegExp(`["'\`]${spec.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}["'\`]`));
          const loc = i >= 0 ? context.sourceCode.getLocFromIndex(i) : node.loc.start;
          context.report({ loc, messageId: "circle", data: { from: name(file), to: name(target), way } });
        }
      },
    };
  },
};

export default { rules: { "no-cycle": noCycle } };
