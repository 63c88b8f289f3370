/*
 * Saves the place and size of windows under the "windows" key of the settings store, restores
 * them, and answers questions about monitors and window state. Bounds and monitor rectangles are
 * in device pixels, so GDK's values are multiplied by the scale factor on the way in, and sizes
 * are divided by the window's scale on the way out. A restore loads the saved entry, fits it to a
 * monitor and applies it. A save tries to write at once and hands over to a background job when a
 * lock is busy.
 */
#include "desktop/windows/geometry.hpp"

#include "base/common/json_read.hpp"
#include "base/log/log.hpp"
#include "base/runtime/thread.hpp"
#include "storage/settings/store.hpp"
#include "desktop/windows/internal.hpp"
#include "desktop/windows/main_thread.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velmora::windows {

namespace {

// Two saves of different windows must not drop each other's entry: the
// read-modify-write of "windows" is serialised here.
std::mutex& windows_key_lock() {
  static std::mutex mu;
  return mu;
}

GtkWindow* gtk_of(const shell::Window& w) { return w.gtk_window() ? GTK_WINDOW(w.gtk_window()) : nullptr; }

// Null until the widget is realized; the functions below then answer false or nothing.
GdkWindow* gdk_of(const shell::Window& w) {
  GtkWindow* g = gtk_of(w);
  return g ? gtk_widget_get_window(GTK_WIDGET(g)) : nullptr;
}

std::uint32_t sat_u32(std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX)); }

// Widened to 64 bits before multiplying, so a large value saturates and does not overflow. A
// 1920x1080 rectangle at scale 2 becomes 3840x2160.
MonitorRect scaled(const GdkRectangle& r, int s) {
  return {sat_i32(std::int64_t{r.x} * s), sat_i32(std::int64_t{r.y} * s), sat_u32(std::int64_t{r.width} * s),
          sat_u32(std::int64_t{r.height} * s)};
}

MonitorInfo info_of(GdkMonitor* mon) {
  int s = std::max(1, gdk_monitor_get_scale_factor(mon));
  GdkRectangle geo, wa;
  gdk_monitor_get_geometry(mon, &geo);
  gdk_monitor_get_workarea(mon, &wa);
  return {scaled(geo, s), scaled(wa, s), static_cast<double>(s)};
}

// One side of the fit: the size clamped to the monitor (320 at least), the
// start moved inside.
std::pair<std::int32_t, std::uint32_t> fit_axis(std::int32_t saved_pos, std::uint32_t saved_len, std::int32_t mpos,
                                                std::uint32_t mlen) {
  // For a monitor starting at 0 with length 1920, a saved start of 1800 and length of 800 keep the
  // length and move the start back to 1120, so the far edge meets the monitor's.
  std::uint32_t len = std::min(saved_len, mlen);
  if (len < kMinRestoredSide + 1) len = kMinRestoredSide;
  // The max matters when the monitor is shorter than the minimum side: with length 300 and a
  // window of 320 the highest start would be -20, so the monitor's own start is used.
  std::int64_t highest = std::max<std::int64_t>(mpos, std::int64_t{mpos} + mlen - len);
  std::int64_t pos = saved_pos < mpos ? mpos : std::min<std::int64_t>(saved_pos, highest);
  return {sat_i32(pos), len};
}

}  // namespace

// Reads an object with named fields or an array in the order x, y, w, h and optionally maximized.
// One unreadable field rejects the whole entry, so a window is not restored from half its bounds;
// only maximized may be absent, and counts as false.
std::optional<Bounds> bounds_from_json(const json& v) {
  const json *x = nullptr, *y = nullptr, *w = nullptr, *h = nullptr, *m = nullptr;
  if (v.is_object()) {
    auto find = [&](const char* k) -> const json* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    x = find("x"), y = find("y"), w = find("w"), h = find("h"), m = find("maximized");
  } else if (v.is_array() && (v.size() == 4 || v.size() == 5)) {
    x = &v[0], y = &v[1], w = &v[2], h = &v[3];
    if (v.size() == 5) m = &v[4];
  } else {
    return std::nullopt;
  }
  if (!x || !y || !w || !h) return std::nullopt;
  auto rx = jr::read_i32(*x);
  auto ry = jr::read_i32(*y);
  auto rw = jr::read_u32(*w);
  auto rh = jr::read_u32(*h);
  if (!rx || !ry || !rw || !rh) return std::nullopt;
  Bounds b{*rx, *ry, *rw, *rh, false};
  if (m) {
    if (!m->is_boolean()) return std::nullopt;
    b.maximized = m->get<bool>();
  }
  return b;
}

json bounds_to_json(const Bounds& b) {
  return json{{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}, {"maximized", b.maximized}};
}

Bounds fit_bounds(const Bounds& saved, const MonitorRect& m) {
  auto [x, w] = fit_axis(saved.x, saved.w, m.x, m.w);
  auto [y, h] = fit_axis(saved.y, saved.h, m.y, m.h);
  return {x, y, w, h, saved.maximized};
}

namespace {

// Stores the bounds of one label (windows_key_lock held), waiting for
// settings.json's lock within its bound.
void store_bounds_locked(const std::string& label, const Bounds& b) {
  auto store = open_settings_store();
  if (!store) return;
  auto saved = (*store)->update([&](json& d) {
    json& all = d["windows"];
    // Indexing a JSON value such as a number or string by label would throw, so anything but an
    // object is replaced first. Entries of other labels stay as they are.
    if (!all.is_object()) all = json::object();
    all[label] = bounds_to_json(b);
  });
  if (!saved) module_logger("windows")->warn("window {} bounds not saved: {}", label, saved.error());
}

void store_bounds(const std::string& label, const Bounds& b) {
  std::lock_guard lock(windows_key_lock());
  store_bounds_locked(label, b);
}

}  // namespace

// The bounds are read here on the main thread, and the background job gets only copies of them and
// the label, so the window may be destroyed before the job runs.
void save_window_geometry(shell::Window& w) {
  auto f = w.outer_bounds();
  if (!f) return;
  Bounds b{f->x, f->y, sat_u32(f->width), sat_u32(f->height), window_is_maximized(w)};
  const std::string label = w.label();
  {
    // On the main thread: saved now only when nothing needs waiting for.
    std::unique_lock key(windows_key_lock(), std::try_to_lock);
    // Starts as an error so that a busy key lock skips both the direct save and the early return
    // below, and reaches the background job.
    std::expected<std::shared_ptr<JsonStoreFile>, std::string> store = std::unexpected(std::string());
    if (key.owns_lock()) store = open_settings_store();
    if (store && (*store)->file_lock().try_lock()) {
      // Takes over the lock that try_lock just acquired; being declared after the key lock, it is
      // released first.
      std::lock_guard held((*store)->file_lock(), std::adopt_lock);
      store_bounds_locked(label, b);
      return;
    }
    // The key lock was free but the store did not open, so there is no lock to wait for and the
    // save is dropped.
    if (key.owns_lock() && !store) return;
  }
  // settings.json's lock is taken (another instance saving, or a stopped one):
  // a background job waits for it, within its bound.
  if (auto job = runtime::spawn_background("vt-bounds-save", [label, b] { store_bounds(label, b); }); !job)
    module_logger("windows")->warn("window {} bounds not saved: {}", label, job.error());
}

void save_window_geometry(shell::Shell& shell, const std::string& label) {
  shell::Shell* s = &shell;
  (void)on_main(shell, [s, label] {
    // Looked up inside the main-thread call, since the window may have closed by the time it runs.
    if (auto* w = s->window(label)) save_window_geometry(*w);
    return true;
  });
}

std::optional<Bounds> load_window_bounds(AppHandle&, const std::string& label) {
  auto store = open_settings_store();
  if (!store) return std::nullopt;
  auto all = (*store)->get("windows");
  if (!all || !all->is_object()) return std::nullopt;
  auto it = all->find(label);
  if (it == all->end()) return std::nullopt;
  return bounds_from_json(*it);
}

std::optional<MonitorRect> window_monitor_rect(shell::Window& w) {
  if (auto m = window_monitor(w)) return m->rect;
  if (auto m = primary_monitor()) return m->rect;
  return std::nullopt;
}

std::optional<MonitorRect> window_work_area(shell::Window& w) {
  if (auto m = window_monitor(w)) return m->work_area;
  if (auto m = primary_monitor()) return m->work_area;
  return std::nullopt;
}

// Width, height and margin are logical, the work area is in device pixels. With a 2732x1536 area,
// scale 2 and margin 16 the room is 1334x736, so 1200x900 becomes 1200x736.
std::pair<double, double> fit_in_work_area(double width, double height, const MonitorRect& work, double scale,
                                           double margin) {
  // Written as a negated comparison so that NaN falls back to 1 as well as zero and negative
  // scales.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  const double room_w = std::max(1.0, work.w / scale - 2 * margin);
  const double room_h = std::max(1.0, work.h / scale - 2 * margin);
  return {std::min(width, room_w), std::min(height, room_h)};
}

void apply_window_bounds(shell::Window& w, const Bounds& b, const MonitorRect& monitor) {
  Bounds f = fit_bounds(b, monitor);
  double s = w.scale_factor();
  if (!(s > 0) || !std::isfinite(s)) s = 1.0;
  (void)w.set_outer_size(f.w / s, f.h / s);  // saved as the frame's size
  (void)w.set_position(f.x, f.y);
  // Maximizing comes last, so the size and position set above are what the window can return to
  // when it is unmaximized.
  if (f.maximized) maximize_window(w);
}

// True means that saved bounds were found and requested, false that the caller must choose a place
// itself.
bool restore_window_geometry(shell::Window& w) {
  auto b = load_window_bounds(w.shell(), w.label());
  if (!b) return false;
  if (auto m = window_monitor_rect(w)) {
    apply_window_bounds(w, *b, *m);
    return true;
  }
  // With no monitor known there is nothing to fit to, so the saved values are applied unchanged.
  double s = w.scale_factor();
  if (!(s > 0) || !std::isfinite(s)) s = 1.0;
  (void)w.set_outer_size(b->w / s, b->h / s);
  (void)w.set_position(b->x, b->y);
  if (b->maximized) maximize_window(w);
  return true;
}

bool window_is_maximized(const shell::Window& w) {
  GtkWindow* g = gtk_of(w);
  return g && gtk_window_is_maximized(g);
}

bool window_is_fullscreen(const shell::Window& w) {
  GdkWindow* g = gdk_of(w);
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
}

void maximize_window(shell::Window& w) {
  if (GtkWindow* g = gtk_of(w)) gtk_window_maximize(g);
}

// The origin of the GdkWindow leaves out the window manager's frame, so its distance from the
// outer top is the title bar's height. An origin of 30 at scale 2 gives 60.
std::optional<int> window_inner_y(const shell::Window& w) {
  GdkWindow* g = gdk_of(w);
  if (!g) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(g, &x, &y);
  return sat_i32(std::int64_t{y} * std::max(1, gdk_window_get_scale_factor(g)));
}

std::optional<MonitorInfo> primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* mon = gdk_display_get_primary_monitor(d);
  if (!mon) return std::nullopt;
  return info_of(mon);
}

std::optional<MonitorInfo> monitor_at_point(int x, int y) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkMonitor* mon = gdk_display_get_monitor(d, i);
    if (!mon) continue;
    MonitorInfo info = info_of(mon);
    const MonitorRect& r = info.rect;
    // Right and bottom edges are exclusive: on a 1920-wide monitor at 0, x 1919 is inside and 1920
    // belongs to its neighbour. A point in a gap between monitors matches none.
    if (x >= r.x && x < std::int64_t{r.x} + r.w && y >= r.y && y < std::int64_t{r.y} + r.h) return info;
  }
  return std::nullopt;
}

std::optional<MonitorInfo> window_monitor(const shell::Window& w) {
  GdkWindow* g = gdk_of(w);
  GdkDisplay* d = gdk_display_get_default();
  if (!g || !d) return std::nullopt;
  GdkMonitor* mon = gdk_display_get_monitor_at_window(d, g);
  if (!mon) return std::nullopt;
  return info_of(mon);
}

}  // namespace velmora::windows
