// Unit tests: models and rules in jsdom.
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    // Worker threads start far quicker than child processes on a busy machine.
    pool: "threads",
    maxWorkers: 2,
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    // The first render of a file pays for loading React and jsdom; on a busy
    // shared machine that alone can pass the default 5 s.
    testTimeout: 30_000,
  },
});
