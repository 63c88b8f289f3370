// Browser tests: Debian's Chromium, driven by playwright-core, opens the built
// pages (the test build, with the gallery) from a loopback server, with a stub
// bridge injected before the pages' own scripts. One Chromium serves every
// file (support/browser-server.ts).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.test.ts"],
    globalSetup: ["tests/browser/support/browser-server.ts"],
    testTimeout: 180_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    // A poll's one-second default was overtaken on a loaded machine (two cores
    // shared with the native tests): a page's answer that takes a moment longer
    // is not a fault.
    expect: { poll: { timeout: 10_000 } },
  },
});
