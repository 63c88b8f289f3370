// The window's methods: showing and placing it, its size and frame, the
// user's drags, and scripts into its page.
#include <X11/Xatom.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include "desktop/shell/window_internal.hpp"

namespace velmora::shell {

Window::~Window() = default;

namespace {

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

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// After the button is let go, the window system may still report the drag's
// last moves for a moment.
constexpr std::int64_t kDragTailMs = 500;
}  // namespace

void Window::refresh_tooltip() { move_pointer_in_place(web_view_ ? GTK_WIDGET(web_view_) : nullptr); }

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
    } else if (hidden && placed_while_hidden_) {
      // GTK maps the window where it last asked the window system for, and
      // takes a move the window manager (or a move of the shown window) made
      // since for its own: a new place equal to that old request never reaches
      // the window system, and the window came back where it last stood (the
      // sign-in window at the first-run set-up's place after a sign-out). The
      // window itself is put there before it is shown.
      if (GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w)))
        gdk_window_move(gdkw, placed_while_hidden_->first, placed_while_hidden_->second);
    }
    placed_while_hidden_.reset();
    gtk_widget_show(GTK_WIDGET(w));
  }
}
void Window::tell_shown() {
  auto* w = gw(*this);
  if (!w || !page_loaded_ || config_.remote) return;
  GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w));
  const bool shown =
      gtk_widget_get_mapped(GTK_WIDGET(w)) && !(gdkw && (gdk_window_get_state(gdkw) & GDK_WINDOW_STATE_ICONIFIED));
  if (told_shown_ == shown) return;
  told_shown_ = shown;
  eval(shell_->impl().dispatch_script("velmora://window-shown", ojson(shown)));
}
void Window::tell_composited(bool composited) {
  if (!page_loaded_ || config_.remote || told_composited_ == composited) return;
  told_composited_ = composited;
  eval(shell_->impl().dispatch_script("velmora://screen-composited", ojson(composited)));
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
  const int x = wa.x + (wa.width - ww) / 2, y = wa.y + (wa.height - wh) / 2;
  gtk_window_move(w, x, y);
  centered_once_ = true;
  if (!gtk_widget_get_visible(GTK_WIDGET(w))) placed_while_hidden_ = std::pair{x, y};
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
  const int s = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  gtk_window_move(w, x / s, y / s);
  if (!gtk_widget_get_visible(GTK_WIDGET(w))) placed_while_hidden_ = std::pair{x / s, y / s};
  return {};
}
void Window::set_title(const std::string& title) {
  if (auto* w = gw(*this)) gtk_window_set_title(w, title.c_str());
}
std::expected<void, std::string> Window::set_opacity(double opacity) {
  auto* w = gw(*this);
  if (!w) return std::unexpected("window closed");
  GtkWidget* widget = GTK_WIDGET(w);
  // The toolkit takes any value, but only a compositing manager lays a window
  // over the screen at an opacity (Wayland's compositor takes none from GTK 3):
  // elsewhere the window would stay opaque while the page stops drawing its
  // own transparency. Refused, the window is opaque, so that the two never add
  // up when a compositing manager comes later.
  const char* why = nullptr;
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget)))
    why = "window opacity unavailable: only an X11 desktop with a compositing manager draws a window translucent";
  else if (!gdk_screen_is_composited(gtk_widget_get_screen(widget)))
    why = "window opacity unavailable: no compositing manager is running";
  if (why) {
    gtk_widget_set_opacity(widget, 1.0);
    return std::unexpected(why);
  }
  gtk_widget_set_opacity(widget, std::clamp(opacity, 0.0, 1.0));
  return {};
}
void Window::set_always_on_top(bool on) {
  if (auto* w = gw(*this)) gtk_window_set_keep_above(w, on);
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
