// Building a window: the toplevel as its configuration asks, the web view with
// the bridge for our own pages, the signals, and the first page.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/shell/bridge_script.hpp"
#include "desktop/shell/window_internal.hpp"

namespace velmora::shell {

namespace {

int whole(double v) { return static_cast<int>(std::lround(v)); }

void set_size_limits(GtkWindow* gwin, const WindowConfig& cfg) {
  if (!(cfg.min_width || cfg.min_height || cfg.max_width || cfg.max_height)) return;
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

void prefer_dark_theme() {
  // Setting the preference makes GTK load its theme again, even to the value
  // it has: set for every window, each window of the start paid a theme load
  // (20 ms and more of the main thread each).
  GtkSettings* gs = gtk_settings_get_default();
  gboolean dark = FALSE;
  g_object_get(gs, "gtk-application-prefer-dark-theme", &dark, nullptr);
  if (!dark) g_object_set(gs, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

void set_icon(GtkWindow* gwin, const std::vector<unsigned char>& icon) {
  if (icon.empty()) return;
  GInputStream* s = g_memory_input_stream_new_from_data(icon.data(), static_cast<gssize>(icon.size()), nullptr);
  if (GdkPixbuf* pb = gdk_pixbuf_new_from_stream(s, nullptr, nullptr)) {
    gtk_window_set_icon(gwin, pb);
    g_object_unref(pb);
  }
  g_object_unref(s);
}

// The toplevel as the configuration describes it, not shown yet.
GtkWidget* make_toplevel(const WindowConfig& cfg, const std::vector<unsigned char>& icon) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gwin = GTK_WINDOW(win);
  gtk_window_set_title(gwin, cfg.title.c_str());
  gtk_window_set_default_size(gwin, whole(cfg.width), whole(cfg.height));
  gtk_window_set_resizable(gwin, cfg.resizable);
  // A fixed-size window takes its size from its request, not its default size
  // (else the web view's own minimum, 200 x 200, would win).
  if (!cfg.resizable) gtk_widget_set_size_request(win, whole(cfg.width), whole(cfg.height));
  gtk_window_set_decorated(gwin, cfg.decorations);
  gtk_window_set_deletable(gwin, cfg.closable);
  gtk_window_set_keep_above(gwin, cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(gwin, cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(gwin, cfg.skip_taskbar);
  // A window that is not to be focused (the captions) is never given the focus
  // by being shown; the user can still click into it.
  gtk_window_set_focus_on_map(gwin, cfg.focus);
  set_size_limits(gwin, cfg);
  if (cfg.x && cfg.y) gtk_window_move(gwin, static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
  else if (cfg.center) gtk_window_set_position(gwin, GTK_WIN_POS_CENTER);
  if (cfg.theme && *cfg.theme == "Dark") prefer_dark_theme();
  if (cfg.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  set_icon(gwin, icon);
  return win;
}

// Our own pages get the bridge: its script before anything of the page runs,
// and its messages to the window. A remote page gets neither.
WebKitUserContentManager* make_content_manager(const WindowConfig& cfg, const std::string& dev_url, Window& w) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (cfg.remote) return ucm;
  std::string script = bridge_script(cfg.label, dev_url);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmora", nullptr);
  connect_bridge_messages(ucm, w);
  return ucm;
}

// Without a graphics card, compositing goes through Mesa's software GL: a
// small animated window then keeps eight rasteriser threads waking thousands
// of times a second (most of a core); drawing without compositing costs a
// fraction of that. The view is made with its settings: a policy changed on a
// view that shares its web process with loaded pages, before its own page
// has loaded, leaves that view unable to answer scripts. A transparent
// window is composited while the screen has a compositing manager (see
// fit_transparency).
WebKitSettings* make_view_settings(const AppConfig& app, const WindowConfig& cfg, GdkScreen* screen) {
  WebKitSettings* settings = webkit_settings_new();
  if (!app.composited.value_or(has_render_node()) && !(cfg.transparent && gdk_screen_is_composited(screen)))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

// Where the window's page comes from: a remote window's own address, else our
// page from the development server or the page table.
std::string page_address(const WindowConfig& cfg, const std::string& dev_url) {
  if (cfg.remote) return cfg.url;
  if (!dev_url.empty()) return dev_url + "/" + cfg.url;
  return std::string(kPageOrigin) + "/" + cfg.url;
}

}  // namespace

WebKitWebView* Shell::Impl::make_view(const WindowConfig& cfg, GtkWidget* win, WebKitUserContentManager* ucm) {
  WebKitSettings* settings = make_view_settings(self->config(), cfg, gtk_widget_get_screen(win));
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
  return view;
}

std::expected<Window*, std::string> Shell::Impl::build_window(const WindowConfig& cfg) {
  auto owned = std::unique_ptr<Window>(new Window(self, cfg));
  Window* w = owned.get();

  GtkWidget* win = make_toplevel(cfg, self->config().window_icon_png);
  WebKitUserContentManager* ucm = make_content_manager(cfg, self->config().dev_url, *w);
  WebKitWebView* view = make_view(cfg, win, ucm);
  g_object_unref(ucm);

  w->gtk_window_ = win;
  w->web_view_ = view;
  g_object_set_data(G_OBJECT(view), kWindowKey, w);
  w->content_manager_ = ucm;
  if (cfg.transparent) follow_transparency(gtk_widget_get_screen(win), view);
  connect_window_signals(*w);

  windows[cfg.label] = std::move(owned);
  order.push_back(cfg.label);

  std::string url = page_address(cfg, self->config().dev_url);
  if (cfg.page_on_first_use && !cfg.visible && !cfg.remote) w->pending_url_ = url;
  else w->request_load(url);

  if (cfg.visible) {
    gtk_widget_show(win);
    if (cfg.focus) gtk_window_present(GTK_WINDOW(win));
  }
  return w;
}

}  // namespace velmora::shell
