// The pages' messages over the bridge: commands for the application, events
// for the other views, and operations on the page's own window, each answered
// at once or through the page reply.
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <optional>
#include <string>

#include "base/common/json_bounds.hpp"
#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"
#include "desktop/shell/window_internal.hpp"

namespace velmora::shell {

namespace {

// The page's answer to a message, given at once: {"ok": ..., "v": ...}.
class BridgeAnswer {
 public:
  explicit BridgeAnswer(WebKitScriptMessageReply* reply) : reply_(reply) {}
  void operator()(bool ok, const std::string& json_text) const {
    answer_page(reply_, std::string(ok ? "{\"ok\":true,\"v\":" : "{\"ok\":false,\"v\":") + json_text + "}");
  }
  void error(const std::string& text) const { (*this)(false, json(text).dump()); }
  void done() const { (*this)(true, "null"); }

 private:
  WebKitScriptMessageReply* reply_;
};

// "invoke": the command goes to the application's handler, which answers
// through the page reply (now or later).
void handle_invoke(Shell* self, Window* w, const json& msg, std::optional<std::string> duplicate_key,
                   WebKitScriptMessageReply* reply, const BridgeAnswer& answer) {
  Invocation inv;
  inv.command = msg.value("cmd", "");
  inv.window_label = w->label();
  inv.duplicate_key = std::move(duplicate_key);
  if (msg.contains("bytes") && msg["bytes"].is_string()) {
    auto b = base64_decode(msg["bytes"].get<std::string>());
    if (!b) {
      answer.error("malformed bridge message");
      return;
    }
    inv.bytes_payload = true;
    inv.bytes = std::move(*b);
    inv.args = nullptr;
  } else {
    inv.args = msg.contains("args") ? msg["args"] : json::object();
  }
  inv.reply = make_page_reply(self, reply);
  std::string name = inv.command;
  auto keep = inv.reply;
  if (self->impl().closing()) {
    keep->err_text("the application is closing");
    return;
  }
  bool handled = false;
  if (self->invoke_handler) {
    try {
      handled = self->invoke_handler(std::move(inv));
    } catch (const std::exception& e) {
      keep->err_text(e.what());
      return;
    }
  }
  if (!handled) keep->err_text("Command " + name + " not found");
}

// "emit" to every view, or "emit_to" one window.
void handle_emit(Shell* self, bool permitted, const std::string& kind, const json& msg, const BridgeAnswer& answer) {
  if (!permitted) {
    answer.error("event not allowed for this window");
    return;
  }
  std::string event = msg.value("event", "");
  if (!valid_event_name(event)) {
    answer.error("invalid event name");
    return;
  }
  if (!self->config().page_events.contains(event)) {
    answer.error("event " + event + " cannot be sent by a page");
    return;
  }
  ojson payload = msg.contains("payload") ? to_ordered(msg["payload"]) : ojson(nullptr);
  if (kind == "emit") self->emit(event, payload);
  else self->emit_to(msg.value("label", ""), event, payload);
  answer.done();
}

// The monitor the window is on, in physical pixels; null when none.
std::string current_monitor_json(GtkWindow* win) {
  GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(win));
  GdkMonitor* mon = gdkw ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdkw) : nullptr;
  if (!mon) return "null";
  int s = gdk_monitor_get_scale_factor(mon);
  GdkRectangle geo, wa;
  gdk_monitor_get_geometry(mon, &geo);
  gdk_monitor_get_workarea(mon, &wa);
  const char* model = gdk_monitor_get_model(mon);
  ojson m;
  m["name"] = model ? ojson(model) : ojson(nullptr);
  m["scaleFactor"] = static_cast<double>(s);
  m["position"] = {{"x", geo.x * s}, {"y", geo.y * s}};
  m["size"] = {{"width", geo.width * s}, {"height", geo.height * s}};
  m["workArea"] = {{"position", {{"x", wa.x * s}, {"y", wa.y * s}}},
                   {"size", {{"width", wa.width * s}, {"height", wa.height * s}}}};
  return m.dump();
}

// "win": one of the operations the configuration permits a page on its own window.
void handle_window_op(const AppConfig& cfg, bool permitted, Window* w, const json& msg, const BridgeAnswer& answer) {
  std::string op = msg.value("op", "");
  if (!permitted || (!cfg.window_ops.empty() && !cfg.window_ops.contains(op))) {
    answer.error("window." + op + " not allowed");
    return;
  }
  GtkWindow* win = gw(*w);
  if (!win) {
    answer.error("window closed");
    return;
  }
  if (op == "start_dragging" || op == "start_resize_dragging") {
    w->start_drag(op == "start_resize_dragging");
    answer.done();
  } else if (op == "set_title") {
    auto title = jr::read_text(msg.value("title", ""), jr::caps::kWindowTitle);
    if (!title) {
      answer.error("window title refused: " + title.error());
      return;
    }
    w->set_title(*title);
    answer.done();
  } else if (op == "set_opacity") {
    const auto& v = msg.contains("opacity") ? msg["opacity"] : json();
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 || v.get<double>() > 1) {
      answer.error("window opacity refused: a number from 0 to 1 is expected");
      return;
    }
    if (auto r = w->set_opacity(v.get<double>()); !r) answer.error(r.error());
    else answer.done();
  } else if (op == "hide") {
    w->hide();
    answer.done();
  } else if (op == "show") {
    w->show();
    answer.done();
  } else if (op == "outer_position") {
    auto p = w->outer_position();
    if (!p) answer.error(p.error());
    else answer(true, json({{"x", p->first}, {"y", p->second}}).dump());
  } else if (op == "current_monitor") {
    answer(true, current_monitor_json(win));
  } else {
    answer.error("unknown window operation " + op);
  }
}

// A page's message as the bridge takes it: an object with a text "kind" and
// text names, and the first key it gave twice.
struct PageMessage {
  json body;
  std::optional<std::string> duplicate_key;
};

std::expected<PageMessage, std::string> read_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::unexpected("malformed bridge message");
  gchar* raw = jsc_value_to_string(value);
  const std::string_view text = raw ? std::string_view(raw) : std::string_view();
  // Size and depth before parsing: what a page sends is parsed, copied and
  // written again on this thread, each by the depth of the value.
  if (text.size() > kMaxBridgeMessageBytes) {
    g_free(raw);
    return std::unexpected(
        fmt::format("bridge message too large: {} bytes, at most {}", text.size(), kMaxBridgeMessageBytes));
  }
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    g_free(raw);
    return std::unexpected(fmt::format("bridge message nests deeper than {} levels", kMaxJsonDepth));
  }
  PageMessage m{json::parse(text, nullptr, false), std::nullopt};
  if (m.body.is_object()) m.duplicate_key = jr::find_duplicate_key(text);
  g_free(raw);
  const json& msg = m.body;
  if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string())
    return std::unexpected("malformed bridge message");
  // The message's names are texts (read with defaults later, which would throw on another kind).
  for (const char* key : {"cmd", "event", "label", "op", "title"}) {
    if (auto it = msg.find(key); it != msg.end() && !it->is_string())
      return std::unexpected("malformed bridge message");
  }
  return m;
}

}  // namespace

void Shell::Impl::handle_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  const BridgeAnswer answer(reply);
  // Every message must come from a page of the app's own origin, in an app window.
  std::string uri = w->current_uri();
  if (w->config().remote || !is_app_origin(uri, self->config().dev_url)) {
    spdlog::warn("bridge message refused from {}", uri.substr(0, uri.find('?')));
    answer.error("origin not allowed");
    return;
  }
  auto read = read_message(value);
  if (!read) {
    answer.error(read.error());
    return;
  }
  const json& msg = read->body;
  const std::string kind = msg["kind"];
  const auto& cfg = self->config();
  const bool permitted = cfg.permitted_labels.empty() || cfg.permitted_labels.contains(w->label());
  if (kind == "invoke") handle_invoke(self, w, msg, std::move(read->duplicate_key), reply, answer);
  else if (kind == "emit" || kind == "emit_to") handle_emit(self, permitted, kind, msg, answer);
  else if (kind == "win") handle_window_op(cfg, permitted, w, msg, answer);
  else if (kind == "tooltip") {
    w->refresh_tooltip();
    answer.done();
  } else answer.error("malformed bridge message");
}

}  // namespace velmora::shell
