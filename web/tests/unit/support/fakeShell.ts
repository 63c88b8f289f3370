// The shared fake of the native side (tests/support/fake-shell.js) installed
// in jsdom: install it before the modules under test load (they read the
// shell once, at load), then answer commands and deliver events through it.
import { createFakeShell, type FakeAnswer, type FakeShell } from "../../support/fake-shell.js";

export type { FakeShell } from "../../support/fake-shell.js";

/** A fresh fake installed as the page's shell. */
export function installFakeShell(
  config: { answers?: Record<string, FakeAnswer>; label?: string; composited?: boolean | null } = {},
): FakeShell {
  const fake = createFakeShell(config);
  window.__VELMORA__ = fake.api;
  return fake;
}
