// Unit tests: models and rules in jsdom.
import type { Plugin } from "esbuild";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { reactOnPreact } from "./tools/renderer";

const externalRenderer: Plugin = {
  name: "external-renderer",
  setup(build) {
    build.onResolve({ filter: /^(react|react-dom|preact)(\/.*)?$/ }, ({ path }) => ({
      path: reactOnPreact.find((a) => a.find.test(path))?.replacement ?? path,
      external: true,
    }));
  },
};

export default defineConfig({
  plugins: [react()],
  // React's modules resolve to the renderer the build ships (tools/renderer.ts),
  // for the tests' own code and for the packages that render with it.
  resolve: { alias: reactOnPreact, mainFields: ["module", "main"], conditions: ["module", "browser", "development"] },
  test: {
    environment: "jsdom",
    // Each test file still gets its own module graph and its own page, in a VM
    // context of a worker thread; the workers keep jsdom loaded between files,
    // where plain threads loaded it again for each of them (on 2 busy cores the
    // environments took 358 s of the run's time, in VM contexts 37 s).
    pool: "vmThreads",
    maxWorkers: 2,
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    deps: {
      // The testing library and the icons are bundled once for the run (the
      // icons are some 1,700 modules). The renderer stays outside the bundle,
      // named as the tests' own code resolves it, so that all share one copy.
      optimizer: {
        client: {
          enabled: true,
          include: ["@testing-library/react", "lucide-react"],
          esbuildOptions: { plugins: [externalRenderer] },
        },
      },
    },
    // The first render of a file pays for loading the renderer and jsdom; on a
    // busy shared machine that alone can pass the default 5 s.
    testTimeout: 30_000,
  },
});
