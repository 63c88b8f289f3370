// The views are written against React's interface and rendered by Preact's
// compatibility layer: the same components at a fraction of the bytes every
// page loads before its own code. The build and the unit tests both resolve
// React's modules here, so the tests exercise what ships.

/** Vite's `resolve.alias` entries for React's modules, most specific first. */
export const reactOnPreact = [
  { find: /^react-dom\/test-utils$/, replacement: "preact/test-utils" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react\/jsx-(dev-)?runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react$/, replacement: "preact/compat" },
];
