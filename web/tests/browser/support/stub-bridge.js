// A stand-in for the application's bridge, injected before the page's own
// scripts. It records every call with its exact arguments and answers from a
// table the test sets: window.__stub.answers[command] = value, or
// {__error: text} (a rejection with that text), or {__bytes: n} (a binary
// answer of n bytes). Commands without an answer resolve with null.
(() => {
  const cfg = window.__stubConfig || {};
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  // The application's environment report as a development build on Linux gives it.
  const defaults = {
    app_info: {
      version: "0.3.31",
      callShortcut: false,
      devPhone: false,
      platform: "linux",
      loopbackSupported: true,
      bar: { margin: 32, width: 190, height: 101 },
      devView: "",
      webUrl: "",
      systemLocale: "en_US.UTF-8",
      supabaseUrl: "",
      supabaseAnonKey: "",
      serverUrlOverride: "",
      deepLinkScheme: "velmora",
      forcePhase: "",
      systemLang: "en",
      releaseBuild: false,
      productionConfigMissing: false,
      updateAuto: false,
      vbcableUrl: "",
      vbcableTermsUrl: "",
    },
  };
  const stub = { calls, answers: Object.assign(defaults, cfg.answers || {}), windowOps: [], emitted: [] };
  function answer(cmd) {
    if (!Object.hasOwn(stub.answers, cmd)) return Promise.resolve(null);
    const a = stub.answers[cmd];
    if (a && typeof a === "object" && "__error" in a) return Promise.reject(a.__error);
    if (a && typeof a === "object" && "__bytes" in a) return Promise.resolve(new Uint8Array(a.__bytes));
    return Promise.resolve(structuredClone(a));
  }
  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, h] of [...set.entries()]) h({ event, id, payload });
  }
  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    calls.push({ listen: event });
    return Promise.resolve(() => listeners.get(event)?.delete(id));
  }
  const winOp =
    (op) =>
    (...args) => {
      stub.windowOps.push({ op, args });
      return answer(`window:${op}`);
    };
  stub.fire = dispatch;
  stub.listenerCount = (event) => listeners.get(event)?.size ?? 0;
  window.__stub = stub;
  if (cfg.inShell === false) return;
  window.__VELMORA__ = Object.freeze({
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? undefined : structuredClone(args) });
      return answer(cmd);
    },
    listen,
    emit(event, payload) {
      stub.emitted.push({ event, payload });
      dispatch(event, payload);
      return Promise.resolve(null);
    },
    emitTo(label, event, payload) {
      stub.emitted.push({ label, event, payload });
      return Promise.resolve(null);
    },
    window: Object.freeze({
      label: cfg.label || "main",
      startDragging: winOp("startDragging"),
      startResizeDragging: winOp("startResizeDragging"),
      setTitle: winOp("setTitle"),
      hide: winOp("hide"),
      show: winOp("show"),
      outerPosition: winOp("outerPosition"),
      currentMonitor: winOp("currentMonitor"),
      onMoved: (h) => listen("velmora://window-moved", h),
    }),
  });
})();
