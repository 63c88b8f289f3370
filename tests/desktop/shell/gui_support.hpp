#pragma once
// Runs page scripts in a shell window from a test and waits for their result
// by turning the GTK main loop.
#include "base/common/json.hpp"
#include "desktop/shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::test {

// Turns the main loop until pred() holds or the limit passes (a safety net
// against hangs, not a timing assertion).
inline bool pump_until(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

struct JsResult {
  bool ok = false;
  json value;  // the function's result (JSON-encoded by the page) or the error text
};

// Runs `body` as the body of an async function in the page; the result is
// passed through JSON.stringify in the page. Nothing when no answer came within
// the limit: the answer may still come later, so the state it fills is shared
// with the callback rather than living on this frame.
inline std::optional<JsResult> run_js(shell::Window& w, const std::string& body) {
  struct State {
    bool done = false;
    JsResult r;
  };
  auto st = std::make_shared<State>();
  std::string fn = "return (async () => { " + body +
                   " })().then(v => JSON.stringify({ok:true, v: v === undefined ? null : v}), e => "
                   "JSON.stringify({ok:false, v: String(e)}));";
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(w.web_view()), fn.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
        State& s = **held;
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          s.r = {false, json(err ? err->message : "script failed")};
          if (err) g_error_free(err);
        } else {
          gchar* t = jsc_value_to_string(v);
          json j = json::parse(t ? t : "null", nullptr, false);
          g_free(t);
          g_object_unref(v);
          s.r = {j.value("ok", false), j.contains("v") ? j["v"] : json(nullptr)};
        }
        s.done = true;
      },
      new std::shared_ptr<State>(st));
  if (!pump_until([&] { return st->done; })) return std::nullopt;
  return st->r;
}

// Waits until the window's page finished loading its document. (The view's
// address and its loading flag say nothing yet right after a load is asked for:
// the flag rises only when the web process starts the load.)
// The limit is only a net against a hang: on a loaded 2-core machine several
// pages starting their web processes together take well over 30 s.
// On a timeout it says where the window's load stood.
inline bool wait_loaded(shell::Window& w) {
  if (pump_until([&] { return w.page_loaded(); }, std::chrono::seconds(120))) return true;
  auto* view = WEBKIT_WEB_VIEW(w.web_view());
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  std::fprintf(stderr,
               "window \"%s\": page not loaded after 120 s (address \"%s\", loading %d, progress %.2f, "
               "still waiting for its first use %d)\n",
               w.label().c_str(), uri ? uri : "none", view ? webkit_web_view_is_loading(view) : -1,
               view ? webkit_web_view_get_estimated_load_progress(view) : -1.0, w.page_pending());
  return false;
}

// Waits until the window's loaded page runs scripts and its bridge is there.
// The load event alone does not promise that on a loaded machine: a view whose
// load had finished answered scripts with the web engine's "Unsupported result
// type" (the script reached no page). A test that records events in the page
// needs the page itself. On a timeout it says what the page last answered.
inline bool wait_answering(shell::Window& w) {
  json last;
  const bool ok = pump_until(
      [&] {
        auto r = run_js(w, "return typeof __VELMORA__");
        last = r ? r->value : json("no answer");
        return r && r->ok && r->value == "object";
      },
      std::chrono::seconds(120));
  if (!ok)
    std::fprintf(stderr, "window \"%s\": its page did not answer a script: %s\n", w.label().c_str(),
                 last.dump().c_str());
  return ok;
}

// Loads the page of every window that waits for its first showing, as opening
// it would, and waits until every window's page has loaded.
inline bool load_all_pages(shell::Shell& app) {
  for (auto* w : app.windows()) w->load_page();
  for (auto* w : app.windows())
    if (!wait_loaded(*w)) return false;
  return true;
}

}  // namespace velmora::test
