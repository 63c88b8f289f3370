// The window's signals: what the window system and the web engine report of a
// window and its page, turned into window events, navigation and permission
// answers, load records and bridge messages.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/shell/option_menu.hpp"
#include "desktop/shell/window_internal.hpp"

namespace velmora::shell {

namespace {

bool is_http(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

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
    if (frame->x != w->last_x_ || frame->y != w->last_y_) moved(*w, frame->x, frame->y);
    if (frame->width != w->last_w_ || frame->height != w->last_h_) resized(*w, frame->width, frame->height);
    return FALSE;
  }

  // The frame's first place is only noted; later ones go to the application
  // and to the window's own page.
  static void moved(Window& w, int x, int y) {
    bool first = w.last_x_ == INT32_MIN;
    w.last_x_ = x;
    w.last_y_ = y;
    if (first) return;
    WindowEvent ev{WindowEvent::Kind::Moved};
    ev.x = x;
    ev.y = y;
    ev.by_user = w.moved_by_user();
    if (w.shell_->on_window_event) w.shell_->on_window_event(w, ev);
    if (!w.config().remote) {
      ojson p = {{"x", x}, {"y", y}};
      w.eval(w.shell_->impl().dispatch_script("velmora://window-moved", p));
    }
  }

  static void resized(Window& w, int width, int height) {
    bool first = w.last_w_ < 0;
    w.last_w_ = width;
    w.last_h_ = height;
    if (first) return;
    WindowEvent ev{WindowEvent::Kind::Resized};
    ev.width = width;
    ev.height = height;
    if (w.shell_->on_window_event) w.shell_->on_window_event(w, ev);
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
    const bool first = impl.first_view == w->web_view_;
    if (first) impl.first_view = nullptr;
    w->web_view_ = nullptr;
    if (first) impl.start_held_loads();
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
      decide_by_hook(*w, decision, action, uri, new_window);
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
      open_in_browser(*w, uri);
    } else if (!new_window) {
      spdlog::warn("window \"{}\": navigation to \"{}\" refused", w->label(), uri);
    }
    return TRUE;
  }

  // A remote window whose owner decides each of its navigations.
  static void decide_by_hook(Window& w, WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                             const std::string& uri, bool new_window) {
    NavigationRequest nav{uri, webkit_navigation_action_is_redirect(action) != FALSE, new_window,
                          webkit_navigation_action_is_user_gesture(action) != FALSE};
    // Copy the hook: it may destroy or navigate the window.
    auto hook = w.config().on_navigation;
    NavigationDecision d = hook(w, nav);
    if (d == NavigationDecision::Allow && !new_window) {
      webkit_policy_decision_use(decision);
      return;
    }
    webkit_policy_decision_ignore(decision);
    if (d == NavigationDecision::Allow && is_http(uri)) open_in_browser(w, uri);
  }

  static void open_in_browser(Window& w, const std::string& uri) {
    auto r = w.shell_->open_url(uri);
    if (!r) spdlog::warn("could not open a link in the browser: {}", r.error());
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->config().remote) return answer_remote_permission(*w, request);
    // App pages may record the microphone themselves (voice samples); nothing else.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
        webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
        !webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // A remote page's request goes to the window's hook; without one it is refused.
  static gboolean answer_remote_permission(Window& w, WebKitPermissionRequest* request) {
    auto hook = w.config().on_permission;
    if (!hook) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    if (hook(w, permission_request_of(request)) == PermissionAnswer::Allow) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    return FALSE;  // the web engine's own answer
  }

  static PermissionRequest permission_request_of(WebKitPermissionRequest* request) {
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
    return pr;
  }

  // When each page is loaded (SPDLOG_LEVEL=debug): the order of a start.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    spdlog::debug("window \"{}\": load event {}", w->label(), static_cast<int>(event));
    // An earlier load's events, while the page asked for since waits for the
    // first view's: that page is the one that counts.
    if (w->load_held_) return;
    if (event == WEBKIT_LOAD_STARTED) {
      w->page_loaded_ = false;
      w->page_committed_ = false;
    }
    if (event == WEBKIT_LOAD_COMMITTED && w->web_view_) {
      // What the window shows now, and what it loads again should its web
      // process go away.
      const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w->web_view_));
      if (uri && *uri) w->page_url_ = uri;
      w->page_committed_ = true;
    }
    // The first view's page has its web process (or its load is over): the
    // pages held for it load.
    Shell::Impl& impl = w->shell_->impl();
    if (event != WEBKIT_LOAD_STARTED && w->web_view_ && w->web_view_ == impl.first_view) impl.start_held_loads();
    if (event != WEBKIT_LOAD_FINISHED) return;
    // The page has come: the load watch is done with it. Not before: a load the
    // web engine had committed can still be dropped before it finishes (the
    // address goes back to none and nothing loads), and only the watch notices.
    w->requested_url_.clear();
    w->page_loaded_ = true;
    w->page_losses_ = 0;
    w->told_shown_.reset();
    w->tell_shown();
    w->told_composited_.reset();
    spdlog::debug("page loaded: {}", w->label());
    if (w->config().transparent && w->web_view_)
      fit_transparency(gtk_widget_get_screen(GTK_WIDGET(w->web_view_)), WEBKIT_WEB_VIEW(w->web_view_));
  }

  // A page that could not load says why (a load another one replaced is no failure).
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    spdlog::warn("window \"{}\": the page {} did not load: {}", w->label(), uri ? uri : "", error->message);
    // A failure is an answer: neither the load watch nor the lost-page check
    // takes it for a silent drop.
    if (w->load_held_) return FALSE;
    if (uri && w->requested_url_ == uri) w->requested_url_.clear();
    if (uri && w->page_url_ == uri) w->load_failed_ = true;
    return FALSE;
  }

  // The address goes to none when the view's web process went away (also when
  // the web engine did not say so): the view has no page, and the shell looks
  // for lost pages.
  static void on_uri(WebKitWebView* view, GParamSpec*, gpointer) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && *uri) return;
    // The view's link to its window, which the window's destruction clears.
    auto* w = static_cast<Window*>(g_object_get_data(G_OBJECT(view), kWindowKey));
    if (!w) return;
    w->page_committed_ = false;
    w->shell_->impl().look_for_lost_pages();
  }

  // A page whose web process ended (a crash, the memory limit, or the
  // application's own request): its window would stay blank, dead to the
  // user and deaf to every event and command. The web engine loads none of
  // them again after such an end; the shell looks for lost pages (the
  // address, which goes to none right after this signal, says which), and
  // the log says why the process ended.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->process_end_ = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "its web process crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "its web process passed its memory limit"
                                                                           : "its web process was ended on request";
    w->shell_->impl().look_for_lost_pages();
  }

  // The window comes on screen or goes (shown, hidden, minimised, restored):
  // its page hears of it from the shell, whatever the web engine tells it.
  static void on_map_changed(GtkWidget*, gpointer data) { static_cast<Window*>(data)->tell_shown(); }
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) static_cast<Window*>(data)->tell_shown();
    return FALSE;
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
    w->tell_composited(composited);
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

void connect_window_signals(Window& w) {
  auto* win = static_cast<GtkWidget*>(w.gtk_window());
  auto* view = static_cast<WebKitWebView*>(w.web_view());
  Window* data = &w;
  g_signal_connect(win, "delete-event", G_CALLBACK(WindowCallbacks::on_delete), data);
  g_signal_connect(win, "configure-event", G_CALLBACK(WindowCallbacks::on_configure), data);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(WindowCallbacks::on_focus_in), data);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(WindowCallbacks::on_focus_out), data);
  g_signal_connect(win, "destroy", G_CALLBACK(WindowCallbacks::on_destroy), data);
  g_signal_connect_after(win, "map", G_CALLBACK(WindowCallbacks::on_map_changed), data);
  g_signal_connect_after(win, "unmap", G_CALLBACK(WindowCallbacks::on_map_changed), data);
  g_signal_connect(win, "window-state-event", G_CALLBACK(WindowCallbacks::on_window_state), data);
  g_signal_connect(view, "decide-policy", G_CALLBACK(WindowCallbacks::on_decide_policy), data);
  g_signal_connect(view, "permission-request", G_CALLBACK(WindowCallbacks::on_permission), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(WindowCallbacks::on_load_changed), data);
  g_signal_connect(view, "load-failed", G_CALLBACK(WindowCallbacks::on_load_failed), data);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(WindowCallbacks::on_web_process_terminated), data);
  g_signal_connect(view, "notify::uri", G_CALLBACK(WindowCallbacks::on_uri), data);
  if (w.config().on_title_changed) g_signal_connect(view, "notify::title", G_CALLBACK(WindowCallbacks::on_title), data);
  open_option_menus_as_menus(view);
}

void connect_bridge_messages(WebKitUserContentManager* ucm, Window& w) {
  g_signal_connect(ucm, "script-message-with-reply-received::velmora", G_CALLBACK(WindowCallbacks::on_message), &w);
}

void follow_transparency(GdkScreen* screen, WebKitWebView* view) {
  WindowCallbacks::fit_transparency(screen, view);
  g_signal_connect_object(screen, "composited-changed", G_CALLBACK(WindowCallbacks::fit_transparency), view,
                          G_CONNECT_DEFAULT);
}

}  // namespace velmora::shell
