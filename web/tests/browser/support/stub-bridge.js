// Installs the shared fake of the native side (tests/support/fake-shell.js,
// whose code the harness puts before this) in the page before its own scripts:
// window.__VELMORA__ is the shell's interface, window.__stub the recorder with
// its answers table. window.__stubConfig carries the test's answers, the
// window's label, and inShell false for a page opened outside the application.
/* global createFakeShell -- declared by the shared fake, which the harness puts first */
(() => {
  const cfg = window.__stubConfig || {};
  const fake = createFakeShell(cfg);
  window.__stub = fake;
  if (cfg.inShell === false) return;
  window.__VELMORA__ = fake.api;
})();
