// The one stand-in for the application's side of the pages: the shell's
// script interface (commands, events, the page's window) as the native side
// offers it. The browser tests inject it before a page's own scripts
// (tests/browser/support/harness.ts installs it as window.__VELMORA__, with the
// recorder as window.__stub); the unit tests install it in jsdom
// (tests/unit/support/fakeShell.ts). Plain JavaScript, so that the browser
// runs the same file.
//
// Answers: `answers[command]` is a value (answered as a copy), a function of
// the arguments (its result is the answer), {__error: text} (the command fails
// with that text) or {__bytes: n} (a binary answer of n bytes). A command
// without an answer resolves with null, as a command with no reply does.

/** The application's environment report as a development build on Linux gives it. */
export const DEFAULT_APP_INFO = {
  version: "0.3.31",
  callShortcut: false,
  devPhone: false,
  platform: "linux",
  loopbackSupported: true,
  bar: { margin: 32, width: 190, height: 101 },
  devView: "",
  webUrl: "",
  roomsUrl: "",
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
};

/**
 * A fresh fake. `config.answers` adds to and replaces the default answers,
 * `config.label` names the page's window ("main" by default), `config.composited`
 * what the shell last said of the screen's compositing manager (null: nothing yet;
 * the event "velmora://screen-composited" changes it, as the shell's does).
 */
export function createFakeShell(config = {}) {
  const calls = [];
  const listeners = new Map();
  const vault = new Map();
  let nextId = 1;
  let composited = config.composited ?? null;
  const copy = (v) => (typeof structuredClone === "function" ? structuredClone(v) : JSON.parse(JSON.stringify(v)));
  const fake = {
    /** Every command ({cmd, args}) and subscription ({listen: event}), in order. */
    calls,
    answers: Object.assign(
      {
        app_info: copy(DEFAULT_APP_INFO),
        notifications_update: (args) => notificationsUpdate(fake, args),
        // The vault, as the native side keeps it for every window.
        kv_get: ({ key }) => vault.get(key) ?? null,
        kv_set: ({ key, value }) => void vault.set(key, value),
        kv_remove: ({ key }) => void vault.delete(key),
      },
      config.answers || {},
    ),
    /** What the pages stored with `kv_set` (the default answers of the three commands read and write it). */
    vault,
    /** The bell's list as the native side keeps it (see notificationsUpdate). */
    notifications: copy(config.answers?.get_settings?.notifications ?? []),
    /** The page's window operations ({op, args}). */
    windowOps: [],
    /** What the page broadcast or sent to another window ({event, payload} or {label, event, payload}). */
    emitted: [],
    /** Delivers a native event to the page's subscribers. */
    fire(event, payload) {
      if (event === "velmora://screen-composited") composited = payload === true;
      const set = listeners.get(event);
      if (!set) return;
      for (const h of [...set.values()]) h({ event, id: nextId++, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    /** The arguments of every call of one command. */
    commands: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    api: null,
  };
  function answer(cmd, args) {
    if (!Object.hasOwn(fake.answers, cmd)) return Promise.resolve(null);
    let a = fake.answers[cmd];
    if (typeof a === "function") {
      try {
        a = a(args ?? {});
      } catch (e) {
        return Promise.reject(e);
      }
      return Promise.resolve(a);
    }
    if (a && typeof a === "object" && "__error" in a) return Promise.reject(a.__error);
    if (a && typeof a === "object" && "__bytes" in a) return Promise.resolve(new Uint8Array(a.__bytes));
    return Promise.resolve(a === undefined ? null : copy(a));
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
      fake.windowOps.push({ op, args });
      return answer(`window:${op}`, args);
    };
  fake.api = Object.freeze({
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? undefined : copy(args) });
      return answer(cmd, args);
    },
    listen,
    emit(event, payload) {
      fake.emitted.push({ event, payload });
      fake.fire(event, payload);
      return Promise.resolve(null);
    },
    emitTo(label, event, payload) {
      fake.emitted.push({ label, event, payload });
      return Promise.resolve(null);
    },
    window: Object.freeze({
      label: config.label || "main",
      startDragging: winOp("startDragging"),
      startResizeDragging: winOp("startResizeDragging"),
      setTitle: winOp("setTitle"),
      setOpacity: winOp("setOpacity"),
      hide: winOp("hide"),
      show: winOp("show"),
      outerPosition: winOp("outerPosition"),
      currentMonitor: winOp("currentMonitor"),
      onMoved: (h) => listen("velmora://window-moved", h),
      isComposited: () => composited,
      onComposited: (h) => listen("velmora://screen-composited", h),
    }),
  });
  return fake;
}

/**
 * `notifications_update` as the native side answers it: "push" adds an entry
 * whose id is new, "read" marks one (or, without an id, every) entry, "clear"
 * empties the list; the list is kept newest first, one entry per id, at most 50,
 * and broadcast as the settings' notifications.
 */
function notificationsUpdate(fake, { op, item, id }) {
  let list = fake.notifications;
  if (op === "push") {
    if (!item) throw "push without item";
    if (!list.some((n) => n.id === item.id)) list = [item, ...list];
  } else if (op === "read") {
    list = list.map((n) => (!id || n.id === id ? { ...n, read: true } : n));
  } else if (op === "clear") {
    list = [];
  } else {
    throw `unknown op ${op}`;
  }
  fake.notifications = list.sort((a, b) => b.at - a.at).slice(0, 50);
  const settings = typeof fake.answers.get_settings === "object" ? fake.answers.get_settings : {};
  fake.answers.get_settings = { ...settings, notifications: fake.notifications };
  fake.fire("vt://settings", fake.answers.get_settings);
  return JSON.parse(JSON.stringify(fake.notifications));
}
