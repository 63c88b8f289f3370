/*
 * Builds the JavaScript that lets one window's page call the application and hear its events.
 * bridge_script copies a constant text and fills in its two placeholders. In the page, invoke,
 * emit and the window operations go through call, which posts a JSON message and turns the reply
 * into a resolved or rejected promise. Events come the other way: __dispatch stores the shown and
 * composited states first and then runs the handlers that listen registered, so a handler that
 * asks isShown sees the new value.
 */
#include "desktop/shell/bridge_script.hpp"

#include "base/common/json.hpp"

namespace velmora::shell {

namespace {
// The bridge installs itself only on pages of the app's own origin: a page that
// got here any other way finds no bridge. The native side checks every message's
// origin again.
constexpr std::string_view kScript = R"JS((function () {
  var LABEL = __LABEL__, DEV = __DEV__;
  var own = location.protocol === 'vtapp:' || (DEV !== '' && location.origin === DEV);
  if (!own || window.__VELMORA__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.velmora) return;
  var port = window.webkit.messageHandlers.velmora;
  var listeners = new Map();
  var nextId = 1;
  // Whether the window is on screen, as the shell last said (null before it
  // has): the web engine does not always tell a page loaded in a hidden
  // window that the window was shown.
  var shown = null;
  // Whether the screen has a compositing manager, as the shell last said to a
  // transparent window's page (null before it has, and in other windows):
  // without one, no window's transparency shows.
  var composited = null;
  function fromB64(s) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(s);
    var bin = atob(s), out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  function toB64(u8) {
    if (typeof u8.toBase64 === 'function') return u8.toBase64();
    var s = '';
    for (var i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  }
  // The application's answer comes as the text of the reply's error,
  // {"ok": ..., "v" or "b": ...} (the native side says why); an error of
  // another text is the web engine's own, and a promise that resolves got no
  // answer of the application's.
  function answer(text) {
    var a = JSON.parse(text);
    if (!a.ok) throw a.v;
    return a.b !== undefined ? fromB64(a.b) : a.v;
  }
  function call(msg) {
    return port.postMessage(JSON.stringify(msg)).then(function () {
      throw 'the application gave no answer';
    }, function (e) {
      var text = e && typeof e.message === 'string' ? e.message : '';
      if (text.lastIndexOf('{"ok":', 0) !== 0) throw e;
      return answer(text);
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, handler);
    return Promise.resolve(function () {
      var s = listeners.get(event);
      if (s) s.delete(id);
    });
  }
  var win = Object.freeze({
    label: LABEL,
    startDragging: function () { return call({ kind: 'win', op: 'start_dragging' }); },
    startResizeDragging: function (dir) { return call({ kind: 'win', op: 'start_resize_dragging', dir: dir || 'SouthEast' }); },
    setTitle: function (t) { return call({ kind: 'win', op: 'set_title', title: String(t) }); },
    setOpacity: function (o) { return call({ kind: 'win', op: 'set_opacity', opacity: Number(o) }); },
    hide: function () { return call({ kind: 'win', op: 'hide' }); },
    show: function () { return call({ kind: 'win', op: 'show' }); },
    outerPosition: function () { return call({ kind: 'win', op: 'outer_position' }); },
    currentMonitor: function () { return call({ kind: 'win', op: 'current_monitor' }); },
    onMoved: function (h) { return listen('velmora://window-moved', h); },
    isShown: function () { return shown; },
    onShown: function (h) { return listen('velmora://window-shown', h); },
    isComposited: function () { return composited; },
    onComposited: function (h) { return listen('velmora://screen-composited', h); }
  });
  var api = Object.freeze({
    invoke: function (cmd, args) {
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (args instanceof Uint8Array) return call({ kind: 'invoke', cmd: String(cmd), bytes: toB64(args) });
      return call({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen: listen,
    emit: function (event, payload) {
      return call({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload });
    },
    emitTo: function (label, event, payload) {
      return call({ kind: 'emit_to', label: String(label), event: String(event), payload: payload === undefined ? null : payload });
    },
    __dispatch: function (event, payload) {
      if (event === 'velmora://window-shown') shown = payload === true;
      if (event === 'velmora://screen-composited') composited = payload === true;
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set.entries()).forEach(function (e) {
        try { e[1]({ event: event, id: e[0], payload: payload }); } catch (err) { console.error(err); }
      });
    },
    window: win
  });
  Object.defineProperty(window, '__VELMORA__', { value: api, writable: false, configurable: false });
  // The web engine reads an element's title for its tooltip only as the pointer
  // moves: a title that changes under a resting pointer (a button whose state a
  // click changed), or an element with a title that goes from under it (a card
  // that closed), would keep the old tooltip until the pointer moved. When the
  // title under the pointer is no longer the one it last saw, the shell moves
  // the pointer in place.
  var titleUnderPointer = function () {
    var hovered = document.querySelectorAll(':hover');
    var el = hovered.length ? hovered[hovered.length - 1] : null;
    var holder = el && el.closest('[title]');
    return holder ? holder.getAttribute('title') || '' : '';
  };
  var seenTitle = '';
  addEventListener('mousemove', function () { seenTitle = titleUnderPointer(); }, true);
  new MutationObserver(function () {
    var now = titleUnderPointer();
    if (now === seenTitle) return;
    seenTitle = now;
    call({ kind: 'tooltip' }).catch(function () {});
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });
})();
)JS";

// Works in place, from left to right, and leaves the text alone when nothing matches. The searched
// text must not be empty: an empty one matches at every position, the end included, and the loop
// would not finish.
void replace_all(std::string& s, std::string_view from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that holds the searched text is
  // not replaced again. With __LABEL__ found at 10 and the six characters "main", quotes included,
  // put there, the next search starts at 16.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}
}  // namespace

// The shared constant is copied, so one window's values do not reach another's script. A page that
// runs the result twice keeps its first bridge and listeners, as the script returns at once when
// window.__VELMORA__ exists. Handlers run from a snapshot of the listeners: one added or removed
// during an event changes only later events, and one that throws is logged without stopping the
// rest.
std::string bridge_script(std::string_view label, std::string_view dev_origin) {
  std::string s(kScript);
  // The placeholder stands without quotes in the script, so the value must come as a complete
  // literal. The JSON dump brings the quotes and the escapes: a quote or backslash in a label does
  // not end the string early.
  replace_all(s, "__LABEL__", json(std::string(label)).dump());
  // An empty origin becomes "", and the script then accepts only pages of the vtapp: scheme.
  // Another value is compared whole with location.origin, so it must have that form, without a
  // path or trailing slash. This pass also reads the label put in just before, so a label must not
  // contain __DEV__.
  replace_all(s, "__DEV__", json(std::string(dev_origin)).dump());
  return s;
}

}  // namespace velmora::shell
