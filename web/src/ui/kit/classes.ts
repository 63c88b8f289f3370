// Joining class lists: conditionals dropped, and of two utilities of the same
// kind the later one wins (a caller's "h-11" replaces a component's "h-9"),
// with the theme's own scale names known.
//
// A utility's kind is its variants (sorted where their order does not
// matter), its "!" and the property group of its base: the longest known
// prefix of the base, then for prefixes shared by several properties ("text-",
// "border-", "shadow-"...) the kind of value. A group also clears the groups
// it covers ("p-" clears "px-" and "pt-"...). A class of no known kind is kept
// as it is. The utilities this tree uses are held to the classic merger's
// results by tests/unit/ui/classes.test.ts.
import { clsx, type ClassValue } from "clsx";

export type { ClassValue } from "clsx";

// The theme's scales beside Tailwind's own.
const TEXT_SIZES = "micro caption body h3 h2 h1 stat display xs sm base lg xl 2xl 3xl 4xl 5xl 6xl 7xl 8xl 9xl";
const SHADOWS = "card float island none 2xs xs sm md lg xl 2xl";
const WEIGHTS = "thin extralight light normal medium semibold bold extrabold black";

const words = (list: string) => new Set(list.split(" "));
const textSizes = words(TEXT_SIZES);
const shadows = words(SHADOWS);
const weights = words(WEIGHTS);
const lineStyles = words("solid dashed dotted double hidden none");

const arbitrary = (v: string) => /^[[(].*[\])]$/.test(v);
/** The label of an arbitrary value ("[length:2px]" → "length"). */
const label = (v: string) => /^[[(]([a-z-]+):/.exec(v)?.[1];
const number = (v: string) => /^\d+(\.\d+)?$/.test(v);
const lengthLike = (v: string) =>
  label(v) === "length" ||
  (v[0] === "[" && /^\[(\d*\.?\d+(%|px|r?em|[sdl]?v[hwib]|ch|ex|pt)|0|(calc|min|max|clamp)\(.+\))\]$/.test(v));
// An arbitrary shadow: two offsets first ("[0_8px_30px_rgba(...)]").
const shadowLike = (v: string) =>
  label(v) === "shadow" || /^\[(inset_)?-?(\d*\.?\d+[a-z]+|0)_-?(\d*\.?\d+[a-z]+|0)/.test(v);

type Rule = string | ((value: string) => string);

// Groups by prefix, or by the value after the prefix.
const GROUPS = new Map(
  Object.entries<Rule>({
    text: (v) =>
      /^(left|center|right|justify|start|end)$/.test(v)
        ? "text-alignment"
        : /^(wrap|nowrap|balance|pretty)$/.test(v)
          ? "text-wrap"
          : /^(ellipsis|clip)$/.test(v)
            ? "text-overflow"
            : textSizes.has(v) || lengthLike(v)
              ? "font-size"
              : "text-color",
    font: (v) => (weights.has(v) || number(v) || label(v) === "number" ? "font-weight" : "font-family"),
    bg: (v) =>
      /^(fixed|local|scroll)$/.test(v)
        ? "bg-attachment"
        : /^(auto|cover|contain)$/.test(v) || label(v) === "size"
          ? "bg-size"
          : /^(no-)?repeat/.test(v)
            ? "bg-repeat"
            : v === "none" || /^(gradient|linear|radial|conic)-|^\[url\(/.test(v)
              ? "bg-image"
              : "bg-color",
    shadow: (v) => (!v || shadows.has(v) || shadowLike(v) ? "shadow" : "shadow-color"),
    ring: (v) => (!v || number(v) || lengthLike(v) ? "ring-w" : v === "inset" ? "ring-inset" : "ring-color"),
    "ring-offset": (v) => (number(v) || lengthLike(v) ? "ring-offset-w" : "ring-offset-color"),
    outline: (v) =>
      !v || number(v) || lengthLike(v) ? "outline-w" : lineStyles.has(v) ? "outline-style" : "outline-color",
    "outline-offset": "outline-offset",
    decoration: (v) =>
      /^(solid|double|dotted|dashed|wavy)$/.test(v)
        ? "decoration-style"
        : number(v) || lengthLike(v) || v === "auto" || v === "from-font"
          ? "decoration-thickness"
          : "decoration-color",
    divide: (v) => (lineStyles.has(v) ? "divide-style" : "divide-color"),
    "divide-x": "divide-x",
    "divide-y": "divide-y",
    flex: (v) => (/^(row|col)(-reverse)?$/.test(v) ? "flex-direction" : /wrap/.test(v) ? "flex-wrap" : "flex"),
    justify: "justify-content",
    "justify-items": "justify-items",
    "justify-self": "justify-self",
    items: "align-items",
    self: "align-self",
    content: (v) => (arbitrary(v) || v === "none" ? "content" : "align-content"),
    "place-items": "place-items",
    "place-content": "place-content",
    "place-self": "place-self",
    list: (v) => (/^(inside|outside)$/.test(v) ? "list-style-position" : "list-style-type"),
    object: (v) => (/^(contain|cover|fill|none|scale-down)$/.test(v) ? "object-fit" : "object-position"),
    stroke: (v) => (number(v) || lengthLike(v) ? "stroke-w" : "stroke"),
    align: "vertical-align",
    break: "break",
    translate: (v) => (v === "none" ? "translate-none" : "translate"),
  }),
);
// Prefixes that are their own group.
for (const g of (
  "p px py ps pe pt pr pb pl m mx my ms me mt mr mb ml gap gap-x gap-y space-x space-y " +
  "inset inset-x inset-y start end top right bottom left z order basis grow shrink " +
  "w h size min-w min-h max-w max-h overflow overflow-x overflow-y overscroll " +
  "grid-cols grid-rows col row col-span auto-cols auto-rows grid-flow leading tracking indent line-clamp " +
  "whitespace underline-offset opacity cursor select pointer-events resize appearance accent caret fill " +
  "aspect animate duration ease delay transition origin rotate scale scale-x scale-y translate-x translate-y " +
  "translate-z skew-x skew-y blur brightness contrast grayscale invert saturate sepia hue-rotate drop-shadow " +
  "filter backdrop-filter backdrop-blur mix-blend will-change touch columns float clear box isolation"
).split(" "))
  GROUPS.set(g, g);
for (const side of ["", "-x", "-y", "-s", "-e", "-t", "-r", "-b", "-l"])
  GROUPS.set(`border${side}`, (v) =>
    !v || number(v) || lengthLike(v)
      ? `border-w${side}`
      : !side && lineStyles.has(v)
        ? "border-style"
        : `border-color${side}`,
  );
for (const side of ["", "-s", "-e", "-t", "-r", "-b", "-l", "-ss", "-se", "-ee", "-es", "-tl", "-tr", "-br", "-bl"])
  GROUPS.set(`rounded${side}`, `rounded${side}`);

// Whole classes that name their group by themselves.
const KEYWORDS = new Map<string, string>();
for (const entry of [
  "display:block inline-block inline flex inline-flex table inline-table flow-root grid inline-grid contents list-item hidden",
  "position:static fixed absolute relative sticky",
  "visibility:visible invisible collapse",
  "font-style:italic not-italic",
  "text-decoration:underline overline line-through no-underline",
  "text-transform:uppercase lowercase capitalize normal-case",
  "text-overflow:truncate",
  "fvn-spacing:tabular-nums proportional-nums",
  "fvn-figure:lining-nums oldstyle-nums",
  "fvn-normal:normal-nums",
  "sr:sr-only",
  "not-sr:not-sr-only",
  "isolation:isolate",
  "border-collapse:border-collapse border-separate",
])
  for (const w of entry.slice(entry.indexOf(":") + 1).split(" ")) KEYWORDS.set(w, entry.slice(0, entry.indexOf(":")));

// What a group clears besides itself.
const CLEARS = new Map(
  Object.entries<string>({
    overflow: "overflow-x overflow-y",
    inset: "inset-x inset-y start end top right bottom left",
    "inset-x": "start end right left",
    "inset-y": "top bottom",
    flex: "basis grow shrink",
    gap: "gap-x gap-y",
    "place-items": "align-items justify-items",
    "place-content": "align-content justify-content",
    "place-self": "align-self justify-self",
    p: "px py ps pe pt pr pb pl",
    px: "ps pe pr pl",
    py: "pt pb",
    m: "mx my ms me mt mr mb ml",
    mx: "ms me mr ml",
    my: "mt mb",
    size: "w h",
    "font-size": "leading",
    "fvn-normal": "fvn-figure fvn-spacing",
    "fvn-figure": "fvn-normal",
    "fvn-spacing": "fvn-normal",
    "line-clamp": "display overflow",
    sr: "not-sr position size w h p px py ps pe pt pr pb pl m mx my ms me mt mr mb ml overflow overflow-x overflow-y whitespace",
    "not-sr": "sr",
    rounded:
      "rounded-s rounded-e rounded-t rounded-r rounded-b rounded-l rounded-ss rounded-se rounded-ee rounded-es rounded-tl rounded-tr rounded-br rounded-bl",
    "rounded-s": "rounded-ss rounded-es",
    "rounded-e": "rounded-se rounded-ee",
    "rounded-t": "rounded-tl rounded-tr",
    "rounded-r": "rounded-tr rounded-br",
    "rounded-b": "rounded-br rounded-bl",
    "rounded-l": "rounded-tl rounded-bl",
    "border-w": "border-w-x border-w-y border-w-s border-w-e border-w-t border-w-r border-w-b border-w-l",
    "border-w-x": "border-w-s border-w-e border-w-r border-w-l",
    "border-w-y": "border-w-t border-w-b",
    "border-color":
      "border-color-x border-color-y border-color-s border-color-e border-color-t border-color-r border-color-b border-color-l",
    "border-color-x": "border-color-s border-color-e border-color-r border-color-l",
    "border-color-y": "border-color-t border-color-b",
    translate: "translate-x translate-y",
    "translate-none": "translate translate-x translate-y translate-z",
  }),
);

// Variants whose place in the list changes their meaning keep it.
const ORDERED = words(
  "* ** after backdrop before details-content file first-letter first-line marker placeholder selection",
);

/** Splits at top-level occurrences of `sep` (not inside [] or ()). */
function split(s: string, sep: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let from = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === "[" || c === "(") depth++;
    else if (c === "]" || c === ")") depth--;
    else if (c === sep && depth === 0) {
      parts.push(s.slice(from, i));
      from = i + 1;
    }
  }
  parts.push(s.slice(from));
  return parts;
}

/** The group of a class's base (no variants, no "!", no "-" sign, no "/opacity"). */
function groupOf(base: string): string | undefined {
  const keyword = KEYWORDS.get(base);
  if (keyword) return keyword;
  // An arbitrary property ("[animation-duration:1s]") is a group of its own.
  const property = /^\[([a-z-]+):.+\]$/.exec(base);
  if (property) return `[${property[1]}]`;
  const parts = base.split("-");
  for (let n = parts.length; n > 0; n--) {
    const rule = GROUPS.get(parts.slice(0, n).join("-"));
    if (rule === undefined) continue;
    return typeof rule === "string" ? rule : rule(parts.slice(n).join("-"));
  }
  return undefined;
}

/** The class's variants and group as one key, with the groups it clears; null if unknown. */
function kindOf(cls: string): { key: string; clears: string[] } | null {
  const variants = split(cls, ":");
  let base = variants.pop() ?? "";
  const important = base.startsWith("!") || base.endsWith("!");
  base = base.replace(/^!|!$/g, "").replace(/^-/, "");
  // An opacity or line height after "/" does not change the group.
  const [bare = base, ...after] = split(base, "/");
  const group = groupOf(bare) ?? (after.length > 0 ? groupOf(base) : undefined);
  if (!group) return null;
  // Variants sort between those that keep their place.
  const sorted: string[] = [];
  let run: string[] = [];
  for (const v of variants) {
    if (v[0] === "[" || ORDERED.has(v)) {
      sorted.push(...run.sort(), v);
      run = [];
    } else run.push(v);
  }
  sorted.push(...run.sort());
  const prefix = sorted.join(":") + (important ? "!" : "") + "|";
  const clears = (CLEARS.get(group) ?? "").split(" ").filter(Boolean);
  return { key: prefix + group, clears: clears.map((g) => prefix + g) };
}

export function mergeClasses(...inputs: ClassValue[]): string {
  const classes = clsx(inputs).split(/\s+/).filter(Boolean);
  const taken = new Set<string>();
  const kept: string[] = [];
  // From the last class back: a class whose kind a later one took goes.
  for (const cls of classes.reverse()) {
    const kind = kindOf(cls);
    if (kind) {
      if (taken.has(kind.key)) continue;
      taken.add(kind.key);
      for (const c of kind.clears) taken.add(c);
    }
    kept.push(cls);
  }
  return kept.reverse().join(" ");
}
