#include <X11/Xatom.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/common/json_read.hpp"
#include "base/common/view_event.hpp"
#include "base/common/json_bounds.hpp"
#include "base/common/text_caps.hpp"
#include "desktop/shell/bridge_script.hpp"
#include "desktop/shell/shell_impl.hpp"

namespace velmora::shell {

namespace {

GtkWindow* gw(const Window& w) { return w.gtk_window() ? GTK_WINDOW(w.gtk_window()) : nullptr; }

bool is_http(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

}  // namespace

namespace {
// The window of a view, while both are there (create_window sets it, the
// window's destruction clears it).
constexpr const char* kWindowKey = "velmora-window";
}  // namespace

// GTK signal handlers; the user data is the Window.
struct WindowCallbacks {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Shell::Impl& impl = w->shell_->impl();
    if (impl.exiting) return FALSE;
    WindowEvent ev{WindowEvent::Kind::CloseRequested};
    if (w->shell_->on_window_event) w->shell_->on_window_event(*w, ev);
    return ev.prevent_close ? TRUE : FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto frame = w->outer_bounds();
    w->apply_pending_outer_size();
    if (!frame) return FALSE;
    if (frame->x != w->last_x_ || frame->y != w->last_y_) {
      bool first = w->last_x_ == INT32_MIN;
      w->last_x_ = frame->x;
      w->last_y_ = frame->y;
      if (!first) {
        WindowEvent ev{WindowEvent::Kind::Moved};
        ev.x = frame->x;
        ev.y = frame->y;
        ev.by_user = w->moved_by_user();
        if (w->shell_->on_window_event) w->shell_->on_window_event(*w, ev);
        if (!w->config().remote) {
          ojson p = {{"x", frame->x}, {"y", frame->y}};
          w->eval(w->shell_->impl().dispatch_script("velmora://window-moved", p));
        }
      }
    }
    if (frame->width != w->last_w_ || frame->height != w->last_h_) {
      bool first = w->last_w_ < 0;
      w->last_w_ = frame->width;
      w->last_h_ = frame->height;
      if (!first) {
        WindowEvent ev{WindowEvent::Kind::Resized};
        ev.width = frame->width;
        ev.height = frame->height;
        if (w->shell_->on_window_event) w->shell_->on_window_event(*w, ev);
      }
    }
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) { return focus(data, true); }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) { return focus(data, false); }
  static gboolean focus(gpointer data, bool in) {
    auto* w = static_cast<Window*>(data);
    WindowEvent ev{WindowEvent::Kind::Focused};
    ev.focused = in;
    if (w->shell_->on_window_event) w->shell_->on_window_event(*w, ev);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Shell* shell = w->shell_;
    Shell::Impl& impl = shell->impl();
    w->gtk_window_ = nullptr;
    if (w->web_view_) g_object_set_data(G_OBJECT(w->web_view_), kWindowKey, nullptr);
    if (impl.first_view == w->web_view_) impl.first_view = nullptr;
    w->web_view_ = nullptr;
    WindowEvent ev{WindowEvent::Kind::Destroyed};
    if (shell->on_window_event) shell->on_window_event(*w, ev);
    std::string label = w->label();
    // The Window object goes once this signal has returned.
    shell->run_on_main([shell, label] {
      auto& im = shell->impl();
      auto it = im.windows.find(label);
      if (it != im.windows.end() && it->second->gtk_window_ == nullptr) im.windows.erase(it);
      std::erase(im.order, label);
      if (im.windows.empty() && !im.exiting && im.running) im.exit_requested(std::nullopt);
    });
  }

  // App windows stay on the app's own pages; outside http(s) links go to the
  // browser. The remote meeting window may browse http(s) but opens no windows.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    const std::string& dev = w->shell_->config().dev_url;
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (w->config().remote && w->config().on_navigation) {
      NavigationRequest nav{uri, webkit_navigation_action_is_redirect(action) != FALSE, new_window,
                            webkit_navigation_action_is_user_gesture(action) != FALSE};
      // Copy the hook: it may destroy or navigate the window.
      auto hook = w->config().on_navigation;
      NavigationDecision d = hook(*w, nav);
      if (d == NavigationDecision::Allow && !new_window) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      webkit_policy_decision_ignore(decision);
      if (d == NavigationDecision::Allow && is_http(uri)) {
        auto r = w->shell_->open_url(uri);
        if (!r) spdlog::warn("could not open a link in the browser: {}", r.error());
      }
      return TRUE;
    }
    bool allowed;
    if (w->config().remote) allowed = is_http(uri) || uri == "about:blank";
    else allowed = is_app_origin(uri, dev) || uri == "about:blank";
    if (allowed && !new_window) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (is_http(uri)) {
      auto r = w->shell_->open_url(uri);
      if (!r) spdlog::warn("could not open a link in the browser: {}", r.error());
    } else if (!new_window) {
      spdlog::warn("window \"{}\": navigation to \"{}\" refused", w->label(), uri);
    }
    return TRUE;
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->config().remote) {
      auto hook = w->config().on_permission;
      if (!hook) {
        webkit_permission_request_deny(request);
        return TRUE;
      }
      PermissionRequest pr;
      if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* um = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        pr.kind = PermissionRequest::Kind::UserMedia;
        pr.audio = webkit_user_media_permission_is_for_audio_device(um) != FALSE;
        pr.video = webkit_user_media_permission_is_for_video_device(um) != FALSE;
        pr.display = webkit_user_media_permission_is_for_display_device(um) != FALSE;
      } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        pr.kind = PermissionRequest::Kind::Geolocation;
      } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        pr.kind = PermissionRequest::Kind::Notifications;
      } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
        pr.kind = PermissionRequest::Kind::PointerLock;
      }
      if (hook(*w, pr) == PermissionAnswer::Allow) {
        webkit_permission_request_allow(request);
        return TRUE;
      }
      return FALSE;  // the web engine's own answer
    }
    // App pages may record the microphone themselves (voice samples); nothing else.
    if (!w->config().remote && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
        webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
        !webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // When each page is loaded (SPDLOG_LEVEL=debug): the order of a start.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    spdlog::debug("window \"{}\": load event {}", w->label(), static_cast<int>(event));
    if (event == WEBKIT_LOAD_STARTED) w->page_loaded_ = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    // The page has come: the load watch is done with it. Not before: a load the
    // web engine had committed can still be dropped before it finishes (the
    // address goes back to none and nothing loads), and only the watch notices.
    w->requested_url_.clear();
    w->page_loaded_ = true;
    spdlog::debug("page loaded: {}", w->label());
    if (w->config().transparent && w->web_view_)
      fit_transparency(gtk_widget_get_screen(GTK_WIDGET(w->web_view_)), WEBKIT_WEB_VIEW(w->web_view_));
  }

  // A page that could not load says why (a load another one replaced is no failure).
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    spdlog::warn("window \"{}\": the page {} did not load: {}", w->label(), uri ? uri : "", error->message);
    // A failure is an answer: the load watch does not take it for a silent drop.
    if (uri && w->requested_url_ == uri) w->requested_url_.clear();
    return FALSE;
  }

  // A page whose web process ended (a crash, or the memory limit) stays blank:
  // the log says so.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    spdlog::warn("the page of window \"{}\" ended ({})", w->label(),
                 reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                      : "ended by the application");
  }

  static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto hook = w->config().on_title_changed;
    if (!hook) return;
    const char* t = webkit_web_view_get_title(view);
    hook(*w, t ? std::string(t) : std::string());
  }

  // A transparent window on a screen without a compositing manager: the
  // window system shows its pixels as they are, transparent ones black. Drawn
  // without compositing, the web engine lays each repainted area over what it
  // drew there before, so a page that is not opaque leaves its old pictures
  // under the new. So, without a compositing manager, the view gets an opaque
  // black background (what the screen showed anyway) and each repaint covers
  // the old one; with one, the view is composited, which clears what it
  // repaints, and keeps its transparency. Followed as compositing managers
  // start and quit.
  static void fit_transparency(GdkScreen* screen, WebKitWebView* view) {
    auto* w = static_cast<Window*>(g_object_get_data(G_OBJECT(view), kWindowKey));
    if (!w) return;
    const bool composited = gdk_screen_is_composited(screen);
    if (!w->shell_->config().composited.value_or(has_render_node())) {
      WebKitSettings* settings = webkit_web_view_get_settings(view);
      const auto policy =
          composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
      if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
        // Changed on a page still loading, the policy left the view unable to
        // answer scripts: the load's end comes back here.
        if (!w->page_loaded_) return;
        webkit_settings_set_hardware_acceleration_policy(settings, policy);
      }
    }
    const GdkRGBA background{0, 0, 0, composited ? 0.0 : 1.0};
    webkit_web_view_set_background_color(view, &background);
    spdlog::debug("window \"{}\": drawn for a screen {} a compositing manager", w->label(),
                  composited ? "with" : "without");
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell_->impl().handle_message(w, value, reply);
    return TRUE;
  }
};

std::expected<Window*, std::string> Shell::Impl::build_window(const WindowConfig& cfg) {
  auto owned = std::unique_ptr<Window>(new Window(self, cfg));
  Window* w = owned.get();

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gwin = GTK_WINDOW(win);
  gtk_window_set_title(gwin, cfg.title.c_str());
  gtk_window_set_default_size(gwin, static_cast<int>(std::lround(cfg.width)),
                              static_cast<int>(std::lround(cfg.height)));
  gtk_window_set_resizable(gwin, cfg.resizable);
  // A fixed-size window takes its size from its request, not its default size
  // (else the web view's own minimum, 200 x 200, would win).
  if (!cfg.resizable)
    gtk_widget_set_size_request(win, static_cast<int>(std::lround(cfg.width)),
                                static_cast<int>(std::lround(cfg.height)));
  gtk_window_set_decorated(gwin, cfg.decorations);
  gtk_window_set_deletable(gwin, cfg.closable);
  gtk_window_set_keep_above(gwin, cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(gwin, cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(gwin, cfg.skip_taskbar);
  // A window that is not to be focused (the captions) is never given the focus
  // by being shown; the user can still click into it.
  gtk_window_set_focus_on_map(gwin, cfg.focus);
  if (cfg.min_width || cfg.min_height || cfg.max_width || cfg.max_height) {
    GdkGeometry g{};
    int hints = 0;
    if (cfg.min_width || cfg.min_height) {
      g.min_width = static_cast<int>(cfg.min_width.value_or(0));
      g.min_height = static_cast<int>(cfg.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (cfg.max_width || cfg.max_height) {
      g.max_width = static_cast<int>(cfg.max_width.value_or(G_MAXINT16));
      g.max_height = static_cast<int>(cfg.max_height.value_or(G_MAXINT16));
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(gwin, nullptr, &g, static_cast<GdkWindowHints>(hints));
  }
  if (cfg.x && cfg.y) gtk_window_move(gwin, static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
  else if (cfg.center) gtk_window_set_position(gwin, GTK_WIN_POS_CENTER);
  if (cfg.theme && *cfg.theme == "Dark") {
    // Setting the preference makes GTK load its theme again, even to the value
    // it has: set for every window, each window of the start paid a theme load
    // (20 ms and more of the main thread each).
    GtkSettings* gs = gtk_settings_get_default();
    gboolean dark = FALSE;
    g_object_get(gs, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (!dark) g_object_set(gs, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  if (cfg.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  const auto& icon = self->config().window_icon_png;
  if (!icon.empty()) {
    GInputStream* s = g_memory_input_stream_new_from_data(icon.data(), static_cast<gssize>(icon.size()), nullptr);
    if (GdkPixbuf* pb = gdk_pixbuf_new_from_stream(s, nullptr, nullptr)) {
      gtk_window_set_icon(gwin, pb);
      g_object_unref(pb);
    }
    g_object_unref(s);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!cfg.remote) {
    std::string script = bridge_script(cfg.label, self->config().dev_url);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmora", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::velmora", G_CALLBACK(WindowCallbacks::on_message), w);
  }
  // Without a graphics card, compositing goes through Mesa's software GL: a
  // small animated window then keeps eight rasteriser threads waking thousands
  // of times a second (most of a core); drawing without compositing costs a
  // fraction of that. The view is made with its settings: a policy changed on a
  // view that shares its web process with loaded pages, before its own page
  // has loaded, leaves that view unable to answer scripts. A transparent
  // window is composited while the screen has a compositing manager (see
  // fit_transparency).
  GdkScreen* screen = gtk_widget_get_screen(win);
  WebKitSettings* settings = webkit_settings_new();
  if (!self->config().composited.value_or(has_render_node()) && !(cfg.transparent && gdk_screen_is_composited(screen)))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Our pages share the first one's web process; the first, and a remote page,
  // start in the context.
  WebKitWebContext* ctx = web_context();
  const bool related = !cfg.remote && first_view;
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, related ? "related-view" : "web-context",
                                   related ? static_cast<gpointer>(first_view) : static_cast<gpointer>(ctx),
                                   "user-content-manager", ucm, "settings", settings, nullptr));
  if (!cfg.remote && !first_view) first_view = view;
  g_object_unref(settings);
  g_object_unref(ucm);
  // Test runs read what the pages print to their console in the process output.
  if (!cfg.remote && std::getenv("VELMORA_WEB_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  if (cfg.background && !cfg.transparent) {
    const auto& b = *cfg.background;
    GdkRGBA c{b[0] / 255.0, b[1] / 255.0, b[2] / 255.0, b[3] / 255.0};
    webkit_web_view_set_background_color(view, &c);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  w->gtk_window_ = win;
  w->web_view_ = view;
  g_object_set_data(G_OBJECT(view), kWindowKey, w);
  w->content_manager_ = ucm;
  if (cfg.transparent) {
    WindowCallbacks::fit_transparency(screen, view);
    g_signal_connect_object(screen, "composited-changed", G_CALLBACK(WindowCallbacks::fit_transparency), view,
                            G_CONNECT_DEFAULT);
  }
  g_signal_connect(win, "delete-event", G_CALLBACK(WindowCallbacks::on_delete), w);
  g_signal_connect(win, "configure-event", G_CALLBACK(WindowCallbacks::on_configure), w);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(WindowCallbacks::on_focus_in), w);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(WindowCallbacks::on_focus_out), w);
  g_signal_connect(win, "destroy", G_CALLBACK(WindowCallbacks::on_destroy), w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(WindowCallbacks::on_decide_policy), w);
  g_signal_connect(view, "permission-request", G_CALLBACK(WindowCallbacks::on_permission), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(WindowCallbacks::on_load_changed), w);
  g_signal_connect(view, "load-failed", G_CALLBACK(WindowCallbacks::on_load_failed), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(WindowCallbacks::on_web_process_terminated), w);
  if (cfg.on_title_changed) g_signal_connect(view, "notify::title", G_CALLBACK(WindowCallbacks::on_title), w);

  windows[cfg.label] = std::move(owned);
  order.push_back(cfg.label);

  std::string url;
  if (cfg.remote) url = cfg.url;
  else if (!self->config().dev_url.empty()) url = self->config().dev_url + "/" + cfg.url;
  else url = std::string(kPageOrigin) + "/" + cfg.url;
  if (cfg.page_on_first_use && !cfg.visible && !cfg.remote) w->pending_url_ = url;
  else w->request_load(url);

  if (cfg.visible) {
    gtk_widget_show(win);
    if (cfg.focus) gtk_window_present(gwin);
  }
  return w;
}

namespace {

// The page's answer to a message, given at once: {"ok": ..., "v": ...}.
class BridgeAnswer {
 public:
  BridgeAnswer(JSCValue* value, WebKitScriptMessageReply* reply) : value_(value), reply_(reply) {}
  void operator()(bool ok, const std::string& json_text) const {
    std::string text = std::string(ok ? "{\"ok\":true,\"v\":" : "{\"ok\":false,\"v\":") + json_text + "}";
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value_), text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }
  void error(const std::string& text) const { (*this)(false, json(text).dump()); }
  void done() const { (*this)(true, "null"); }

 private:
  JSCValue* value_;
  WebKitScriptMessageReply* reply_;
};

// "invoke": the command goes to the application's handler, which answers
// through the page reply (now or later).
void handle_invoke(Shell* self, Window* w, const json& msg, std::optional<std::string> duplicate_key, JSCValue* value,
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
  inv.reply = make_page_reply(self, reply, jsc_value_get_context(value));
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

// Delivers a release of the main button to the widget, at the pointer's place.
void release_button_in(GtkWidget* widget, GdkDevice* pointer) {
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!window) return;
  GdkEvent* ev = gdk_event_new(GDK_BUTTON_RELEASE);
  ev->button.window = GDK_WINDOW(g_object_ref(window));
  ev->button.send_event = TRUE;
  ev->button.time = GDK_CURRENT_TIME;
  ev->button.button = 1;
  ev->button.state = GDK_BUTTON1_MASK;
  gdk_window_get_device_position_double(window, pointer, &ev->button.x, &ev->button.y, nullptr);
  gdk_device_get_position_double(pointer, nullptr, &ev->button.x_root, &ev->button.y_root);
  gdk_event_set_device(ev, pointer);
  gtk_widget_event(widget, ev);
  gdk_event_free(ev);
}

// A motion of the pointer where it stands, delivered to the web view: the web
// engine looks again at what lies under the pointer (its tooltip included).
void move_pointer_in_place(GtkWidget* view) {
  GdkWindow* window = view ? gtk_widget_get_window(view) : nullptr;
  GdkSeat* seat = window ? gdk_display_get_default_seat(gdk_window_get_display(window)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
  ev->motion.window = GDK_WINDOW(g_object_ref(window));
  ev->motion.send_event = TRUE;
  ev->motion.time = GDK_CURRENT_TIME;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(window, pointer, &ev->motion.x, &ev->motion.y, &mask);
  ev->motion.state = mask;
  gdk_device_get_position_double(pointer, nullptr, &ev->motion.x_root, &ev->motion.y_root);
  gdk_event_set_device(ev, pointer);
  const bool inside = ev->motion.x >= 0 && ev->motion.y >= 0 && ev->motion.x < gdk_window_get_width(window) &&
                      ev->motion.y < gdk_window_get_height(window);
  if (inside) gtk_widget_event(view, ev);
  gdk_event_free(ev);
}

// A drag of the window (or of its bottom-right corner) from where the pointer is.
void begin_drag(GtkWindow* win, GtkWidget* view, bool resize) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  // The page saw the press that starts the drag, but the drag takes the
  // pointer and its release never reaches the page: the web view would keep
  // the button down and lose the next press. It gets the release now.
  if (pointer) release_button_in(view, pointer);
  if (!resize) gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
  else gtk_window_begin_resize_drag(win, GDK_WINDOW_EDGE_SOUTH_EAST, 1, x, y, GDK_CURRENT_TIME);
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
    w->set_opacity(v.get<double>());
    answer.done();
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

}  // namespace

void Shell::Impl::handle_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  const BridgeAnswer answer(value, reply);
  // Every message must come from a page of the app's own origin, in an app window.
  std::string uri = w->current_uri();
  if (w->config().remote || !is_app_origin(uri, self->config().dev_url)) {
    spdlog::warn("bridge message refused from {}", uri.substr(0, uri.find('?')));
    answer.error("origin not allowed");
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer.error("malformed bridge message");
    return;
  }
  gchar* raw = jsc_value_to_string(value);
  const std::string_view text = raw ? std::string_view(raw) : std::string_view();
  // Size and depth before parsing: what a page sends is parsed, copied and
  // written again on this thread, each by the depth of the value.
  if (text.size() > kMaxBridgeMessageBytes) {
    g_free(raw);
    answer.error(fmt::format("bridge message too large: {} bytes, at most {}", text.size(), kMaxBridgeMessageBytes));
    return;
  }
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    g_free(raw);
    answer.error(fmt::format("bridge message nests deeper than {} levels", kMaxJsonDepth));
    return;
  }
  json msg = json::parse(text, nullptr, false);
  std::optional<std::string> duplicate_key = msg.is_object() ? jr::find_duplicate_key(text) : std::nullopt;
  g_free(raw);
  if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
    answer.error("malformed bridge message");
    return;
  }
  // The message's names are texts (read with defaults below, which would throw on another kind).
  for (const char* key : {"cmd", "event", "label", "op", "title"}) {
    if (auto it = msg.find(key); it != msg.end() && !it->is_string()) {
      answer.error("malformed bridge message");
      return;
    }
  }
  const std::string kind = msg["kind"];
  const auto& cfg = self->config();
  const bool permitted = cfg.permitted_labels.empty() || cfg.permitted_labels.contains(w->label());
  if (kind == "invoke") handle_invoke(self, w, msg, std::move(duplicate_key), value, reply, answer);
  else if (kind == "emit" || kind == "emit_to") handle_emit(self, permitted, kind, msg, answer);
  else if (kind == "win") handle_window_op(cfg, permitted, w, msg, answer);
  else if (kind == "tooltip") {
    w->refresh_tooltip();
    answer.done();
  } else answer.error("malformed bridge message");
}

// ---------------------------------------------------------------- the shell's windows
//
// What the shell does with its windows: events to their pages, making them,
// the run and the exit. It lives beside the windows so that shell.cpp (page
// replies, the main-thread queue, the web context and the page scheme) stays
// below them and never calls in here.

void Shell::emit(std::string_view event, const ojson& payload) {
  if (!valid_event_name(event)) {
    spdlog::warn("event name refused: {}", event);
    return;
  }
  broadcast(impl_->dispatch_script(event, payload));
}

void Shell::emit_all(const std::vector<ViewEvent>& events) {
  std::string script;
  for (const auto& e : events) {
    if (!valid_event_name(e.event)) {
      spdlog::warn("event name refused: {}", e.event);
      continue;
    }
    script += impl_->dispatch_script(e.event, e.payload);
  }
  if (!script.empty()) broadcast(std::move(script), impl_->deliveries_in_flight);
}

bool Shell::views_busy() const { return impl_->deliveries_in_flight->load() > 0; }

void Shell::broadcast(std::string script, std::shared_ptr<std::atomic<int>> in_flight) {
  auto send = [this, script = std::move(script), in_flight = std::move(in_flight)] {
    for (auto* w : windows()) {
      if (w->config().remote) continue;
      if (in_flight) w->eval_counted(script, in_flight);
      else w->eval(script);
    }
  };
  if (on_main_thread()) send();
  else run_on_main(std::move(send));
}

void Shell::emit_to(std::string_view label, std::string_view event, const ojson& payload) {
  (void)try_emit_to(label, event, payload);
}

std::expected<void, std::string> Shell::try_emit_to(std::string_view label, std::string_view event,
                                                    const ojson& payload) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
  std::string script = impl_->dispatch_script(event, payload);
  auto send = [this, l = std::string(label), script = std::move(script)]() -> bool {
    Window* w = window(l);
    if (!w || w->config().remote) return false;
    w->eval(script);
    return true;
  };
  bool sent = true;
  if (on_main_thread()) sent = send();
  else run_on_main([send] { send(); });
  if (!sent) return std::unexpected("window not found: " + std::string(label));
  return {};
}

std::expected<Window*, std::string> Shell::create_window(const WindowConfig& cfg) {
  if (!impl_->gtk_ready) return std::unexpected("the display is not open");
  if (window(cfg.label)) return std::unexpected("a window with the label `" + cfg.label + "` already exists");
  return impl_->build_window(cfg);
}

std::expected<int, std::string> Shell::run() {
  if (!init_gtk()) return std::unexpected("cannot open the display");
  for (const auto& cfg : config_.windows) {
    if (!cfg.create) continue;
    auto w = create_window(cfg);
    if (!w) return std::unexpected(w.error());
  }
  if (setup) {
    auto r = setup(*this);
    if (!r) return std::unexpected(r.error());
  }
  impl_->running = true;
  if (!impl_->exiting) gtk_main();
  impl_->running = false;
  RunEvent ev{RunEvent::Kind::Exit, impl_->exit_code};
  if (on_run_event) on_run_event(ev);
  if (impl_->exit_code == kRestartExitCode) {
    std::vector<char*> argv;
    for (auto& a : start_args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    spdlog::error("restart failed: {}", std::strerror(errno));
    return 1;
  }
  return impl_->exit_code;
}

void Shell::request_exit(int code) {
  run_on_main([this, code] { impl_->exit_requested(code); });
}

void Shell::request_restart() { request_exit(kRestartExitCode); }

void Shell::Impl::exit_requested(std::optional<int> code) {
  if (exiting) return;
  RunEvent ev{RunEvent::Kind::ExitRequested, code};
  if (self->on_run_event) self->on_run_event(ev);
  if (ev.prevent && code != kRestartExitCode) return;
  exiting = true;
  exit_code = code.value_or(0);
  // The windows close without asking anyone; the loop ends.
  for (auto* w : self->windows()) w->destroy();
  if (running) gtk_main_quit();
}

// ---------------------------------------------------------------- Window

Window::~Window() = default;

namespace {
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// After the button is let go, the window system may still report the drag's
// last moves for a moment.
constexpr std::int64_t kDragTailMs = 500;
}  // namespace

void Window::refresh_tooltip() { move_pointer_in_place(web_view_ ? GTK_WIDGET(web_view_) : nullptr); }

namespace {
// Whether the pointer's first button is held (the window system's state now,
// not an event's).
bool button1_held(GtkWindow* win) {
  GdkWindow* gdkw = win ? gtk_widget_get_window(GTK_WIDGET(win)) : nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask{};
  if (gdkw && pointer) gdk_window_get_device_position(gdkw, pointer, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}
}  // namespace

void Window::start_drag(bool resize) {
  GtkWindow* win = gw(*this);
  if (!win) return;
  if (!resize) {
    user_move_ms_ = steady_ms();
    drag_released_ms_.reset();
    watch_drag_release();
  }
  begin_drag(win, GTK_WIDGET(web_view()), resize);
}

// The window system moves the window during the drag (it, or GTK, holds the
// pointer), so the release reaches no handler of ours: the button is looked at
// every 50 ms until it is let go, and when is noted. A busy machine can report
// the drag's moves late, after the release; those still count as the drag's.
void Window::watch_drag_release() {
  if (drag_watch_ || !web_view_) return;
  drag_watch_ = true;
  auto* view = new GWeakRef;
  g_weak_ref_init(view, web_view_);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        gpointer view = g_weak_ref_get(static_cast<GWeakRef*>(data));
        if (!view) return G_SOURCE_REMOVE;
        auto* w = static_cast<Window*>(g_object_get_data(G_OBJECT(view), kWindowKey));
        g_object_unref(view);
        if (!w) return G_SOURCE_REMOVE;
        if (w->user_move_ms_ && !w->drag_released_ms_ && button1_held(gw(*w))) return G_SOURCE_CONTINUE;
        if (w->user_move_ms_ && !w->drag_released_ms_) w->drag_released_ms_ = steady_ms();
        w->drag_watch_ = false;
        return G_SOURCE_REMOVE;
      },
      view,
      [](gpointer data) {
        auto* ref = static_cast<GWeakRef*>(data);
        g_weak_ref_clear(ref);
        delete ref;
      });
}

bool Window::moved_by_user() {
  if (!user_move_ms_) return false;
  const std::int64_t now = steady_ms();
  // The button still held: the drag goes on.
  if (button1_held(gw(*this))) {
    user_move_ms_ = now;
    drag_released_ms_.reset();
    return true;
  }
  // Let go: the moves that follow the release closely are the drag's last; a
  // later one is not the user's, and the drag is over.
  if (!drag_released_ms_) drag_released_ms_ = now;
  if (now - *drag_released_ms_ <= kDragTailMs) return true;
  user_move_ms_.reset();
  drag_released_ms_.reset();
  return false;
}

void Window::show() {
  load_page();
  if (auto* w = gw(*this)) {
    const bool hidden = !gtk_widget_get_visible(GTK_WIDGET(w));
    if (config_.center && !centered_once_ && hidden) {
      centered_once_ = true;
      gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    } else if (hidden && !placed_while_hidden_ && last_x_ != INT32_MIN) {
      // GTK forgets a window's place when it hides it, and a window shown
      // again without one is placed anew by the window manager (Openbox puts
      // it in the middle of the screen): the place it had is given again.
      const int s = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
      gtk_window_move(w, last_x_ / s, last_y_ / s);
    }
    placed_while_hidden_ = false;
    gtk_widget_show(GTK_WIDGET(w));
  }
}
void Window::hide() {
  pending_outer_.reset();
  if (auto* w = gw(*this)) gtk_widget_hide(GTK_WIDGET(w));
}
void Window::center() {
  auto* w = gw(*this);
  if (!w) return;
  GdkDisplay* d = gdk_display_get_default();
  GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w));
  GdkMonitor* mon = gdkw ? gdk_display_get_monitor_at_window(d, gdkw) : gdk_display_get_primary_monitor(d);
  if (!mon) mon = gdk_display_get_monitor(d, 0);
  if (!mon) return;
  GdkRectangle wa;
  gdk_monitor_get_workarea(mon, &wa);
  int ww = 0, wh = 0;
  gtk_window_get_size(w, &ww, &wh);
  // A fixed-size window's size is its size request: a resize asked for just
  // before has not reached the window yet, and centring the old size would
  // leave the new one off-centre.
  if (!gtk_window_get_resizable(w)) {
    int rw = -1, rh = -1;
    gtk_widget_get_size_request(GTK_WIDGET(w), &rw, &rh);
    if (rw > 0) ww = rw;
    if (rh > 0) wh = rh;
  }
  gtk_window_move(w, wa.x + (wa.width - ww) / 2, wa.y + (wa.height - wh) / 2);
  centered_once_ = true;
  if (!gtk_widget_get_visible(GTK_WIDGET(w))) placed_while_hidden_ = true;
}
void Window::unminimize() {
  if (auto* w = gw(*this)) gtk_window_deiconify(w);
}
void Window::set_focus() {
  if (auto* w = gw(*this)) gtk_window_present(w);
}
void Window::close() {
  if (auto* w = gw(*this)) gtk_window_close(w);
}
void Window::destroy() {
  if (auto* w = gw(*this)) gtk_widget_destroy(GTK_WIDGET(w));
}
bool Window::is_visible() const {
  auto* w = gw(*this);
  return w && gtk_widget_get_visible(GTK_WIDGET(w));
}
bool Window::is_minimized() const {
  auto* w = gw(*this);
  if (!w) return false;
  GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w));
  return gdkw && (gdk_window_get_state(gdkw) & GDK_WINDOW_STATE_ICONIFIED);
}
double Window::scale_factor() const {
  auto* w = gw(*this);
  return w ? gtk_widget_get_scale_factor(GTK_WIDGET(w)) : 1.0;
}
std::expected<Window::OuterBounds, std::string> Window::outer_frame(bool learn_frame) const {
  auto* w = gw(*this);
  if (!w) return std::unexpected("window closed");
  GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w));
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  GdkRectangle r{};
  if (gdkw) {
    gdk_window_get_frame_extents(gdkw, &r);
    if (learn_frame) learn_frame_extra(gdkw);
  } else {
    gtk_window_get_position(w, &r.x, &r.y);
    gtk_window_get_size(w, &r.width, &r.height);
  }
  return OuterBounds{r.x * s, r.y * s, r.width * s, r.height * s};
}
std::expected<Window::OuterBounds, std::string> Window::outer_bounds() const { return outer_frame(true); }
std::expected<std::pair<int, int>, std::string> Window::outer_position() const {
  auto f = outer_frame(false);
  if (!f) return std::unexpected(f.error());
  return std::pair{f->x, f->y};
}
std::expected<std::pair<int, int>, std::string> Window::outer_size() const {
  auto f = outer_frame(true);
  if (!f) return std::unexpected(f.error());
  return std::pair{f->width, f->height};
}
void Window::learn_frame_extra(void* gdk_window) const {
  // The window manager publishes its frame's widths (_NET_FRAME_EXTENTS, in
  // device pixels); comparing the frame's rectangle with the window's own size
  // instead would mix the server's geometry with a size still being changed.
  auto* gdkw = static_cast<GdkWindow*>(gdk_window);
  if (!GDK_IS_X11_WINDOW(gdkw)) return;
  Display* d = GDK_WINDOW_XDISPLAY(gdkw);
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk_window_get_display(gdkw));
  const int rc =
      XGetWindowProperty(d, GDK_WINDOW_XID(gdkw),
                         gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdkw), "_NET_FRAME_EXTENTS"), 0,
                         4, False, XA_CARDINAL, &actual, &format, &n, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdkw));
  if (rc != Success || !data) return;
  if (format == 32 && n == 4) {
    const auto* v = reinterpret_cast<const unsigned long*>(data);
    const int s = std::max(1, gdk_window_get_scale_factor(gdkw));
    frame_extra_ = std::pair{static_cast<int>((v[0] + v[1]) / s), static_cast<int>((v[2] + v[3]) / s)};
  }
  XFree(data);
}

std::expected<void, std::string> Window::set_outer_size(double width, double height) {
  if (!gw(*this)) return std::unexpected("window closed");
  if (!frame_extra_) {
    auto r = set_size(width, height);
    pending_outer_ = std::pair{width, height};
    return r;
  }
  return set_size(std::max(1.0, width - frame_extra_->first), std::max(1.0, height - frame_extra_->second));
}

void Window::apply_pending_outer_size() {
  // Decorations appear once the window manager has framed the shown window;
  // a frame that is still missing is not taken for "no decorations".
  if (!pending_outer_ || !frame_extra_ || (frame_extra_->first == 0 && frame_extra_->second == 0)) return;
  auto [width, height] = *pending_outer_;
  (void)set_outer_size(width, height);
}

std::expected<void, std::string> Window::set_size(double width, double height) {
  pending_outer_.reset();
  auto* w = gw(*this);
  if (!w) return std::unexpected("window closed");
  int iw = static_cast<int>(std::lround(width)), ih = static_cast<int>(std::lround(height));
  if (!gtk_window_get_resizable(w)) gtk_widget_set_size_request(GTK_WIDGET(w), iw, ih);
  gtk_window_resize(w, iw, ih);
  return {};
}
std::expected<void, std::string> Window::set_position(int x, int y) {
  auto* w = gw(*this);
  if (!w) return std::unexpected("window closed");
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  gtk_window_move(w, x / std::max(1, s), y / std::max(1, s));
  if (!gtk_widget_get_visible(GTK_WIDGET(w))) placed_while_hidden_ = true;
  return {};
}
void Window::set_title(const std::string& title) {
  if (auto* w = gw(*this)) gtk_window_set_title(w, title.c_str());
}
void Window::set_opacity(double opacity) {
  if (auto* w = gw(*this)) gtk_widget_set_opacity(GTK_WIDGET(w), std::clamp(opacity, 0.0, 1.0));
}
void Window::set_always_on_top(bool on) {
  if (auto* w = gw(*this)) gtk_window_set_keep_above(w, on);
}
void Window::load_url(const std::string& url) {
  pending_url_.clear();
  request_load(url);
}
void Window::request_load(const std::string& url) {
  if (!web_view_) return;
  page_loaded_ = false;
  requested_url_ = url;
  load_requests_ = 0;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view_), url.c_str());
  watch_load(url, 0);
}

namespace {

// A load to ask for again, or to look at again later, from the main loop: it
// holds the view weakly, so a window closed meanwhile is not touched.
struct LoadCheck {
  GWeakRef view;
  std::string url;
  int round = 0;
};

LoadCheck* new_load_check(void* view, const std::string& url, int round) {
  auto* c = new LoadCheck{};
  g_weak_ref_init(&c->view, view);
  c->url = url;
  c->round = round;
  return c;
}

void free_load_check(gpointer data) {
  auto* c = static_cast<LoadCheck*>(data);
  g_weak_ref_clear(&c->view);
  delete c;
}

}  // namespace

// A load asked for while the web process that our pages share is still
// starting can be dropped by the web engine without a word, before it starts
// or after it started but before the page came (the web process went away
// under it): the address stays none, nothing loads, and the window would stay
// blank for good. So a load whose page has neither come nor failed is looked
// at after 2, 4, 8 s and then every 16 s until its page comes: one under way,
// or still waiting for the web process with its address, is left alone; one
// with no address and nothing loading is asked for again (a few times at
// most). The address alone says nothing: it also goes back to none for a
// moment while the web process starts, and the load then goes on (a load asked
// for again on that sign could run the page twice). The watch does not stop
// after a fixed number of looks: on a busy machine a load that was still under
// way at the last look was dropped after it, and nothing asked again.
void Window::watch_load(const std::string& url, int round) {
  if (!web_view_) return;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 2000u << std::min(round, 3),
      [](gpointer data) -> gboolean {
        auto* c = static_cast<LoadCheck*>(data);
        gpointer view = g_weak_ref_get(&c->view);
        if (!view) return G_SOURCE_REMOVE;
        auto* w = static_cast<Window*>(g_object_get_data(G_OBJECT(view), kWindowKey));
        if (w) {
          const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
          spdlog::debug("window \"{}\": load watch round {}: asked \"{}\", address \"{}\", loading {}, loaded {}",
                        w->label(), c->round, w->requested_url_, u ? u : "none",
                        webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)), w->page_loaded_);
        }
        if (w && w->requested_url_ == c->url) {
          const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
          if (!(uri && *uri) && !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view))) w->ask_again();
          w->watch_load(c->url, c->round + 1);
        }
        g_object_unref(view);
        return G_SOURCE_REMOVE;
      },
      new_load_check(web_view_, url, round), free_load_check);
}

void Window::ask_again() {
  if (++load_requests_ > 5) {
    spdlog::warn("window \"{}\": the load of {} was dropped again; giving up", label(), requested_url_);
    requested_url_.clear();
    return;
  }
  spdlog::warn("window \"{}\": the load of {} was dropped before its page came; asking again", label(), requested_url_);
  // Only the load watch calls this, from the main loop: the view is there.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view_), requested_url_.c_str());
}
std::string Window::current_uri() const {
  if (!web_view_) return "";
  const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(web_view_));
  return u ? u : "";
}
void Window::load_page(const std::string& query) {
  if (pending_url_.empty() || !web_view_) return;
  const std::string url = query.empty() ? pending_url_ : pending_url_ + "?" + query;
  pending_url_.clear();
  request_load(url);
}
void Window::eval(const std::string& script) {
  if (!web_view_ || !pending_url_.empty()) return;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(web_view_), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::eval_counted(const std::string& script, const std::shared_ptr<std::atomic<int>>& in_flight) {
  if (!web_view_ || !pending_url_.empty()) return;
  in_flight->fetch_add(1);
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(web_view_), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::atomic<int>>> held(static_cast<std::shared_ptr<std::atomic<int>>*>(data));
        GError* err = nullptr;
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err))
          g_object_unref(v);
        if (err) g_error_free(err);
        (*held)->fetch_sub(1);
      },
      new std::shared_ptr<std::atomic<int>>(in_flight));
}

}  // namespace velmora::shell
