// Unit tests: models and rules in jsdom.
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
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
      // React, the testing library and the icons are bundled once for the run
      // (the icons are some 1,700 modules), in one bundle so that all share
      // one copy of React.
      optimizer: {
        client: {
          enabled: true,
          include: [
            "react",
            "react-dom",
            "react-dom/client",
            "react/jsx-runtime",
            "react/jsx-dev-runtime",
            "@testing-library/react",
            "lucide-react",
          ],
        },
      },
    },
    // The first render of a file pays for loading the renderer and jsdom; on a
    // busy shared machine that alone can pass the default 5 s.
    testTimeout: 30_000,
  },
});
