#pragma once
// Saved window geometry and the monitor queries the window layer builds on.
//
// The secondary windows ("meeting", "agenda", "sala") reopen where the user
// left them: one Bounds record per window label under the key "windows" of
// settings.json, beside "settings". Restored bounds are fitted into the
// window's monitor, never smaller than 320 x 320 and never larger than the
// monitor.
//
// Units: positions and sizes here are physical pixels (GDK's logical pixels
// times the monitor's scale factor), the units the shell's outer_position and
// outer_size report.
//
// Threads: functions taking a shell::Window run on the GTK main thread; those
// taking a Shell and a label may be called from any thread.
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"
#include "desktop/shell/shell.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::windows {

// A window's outer frame, physical pixels.
struct Bounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool maximized = false;
  bool operator==(const Bounds&) const = default;
};

// A monitor's whole rectangle (or its work area), physical pixels.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const MonitorRect&) const = default;
};

struct MonitorInfo {
  MonitorRect rect;       // the whole monitor
  MonitorRect work_area;  // without panels and docks
  double scale = 1.0;     // device pixels per logical pixel
};

// Smallest restored width and height.
inline constexpr std::uint32_t kMinRestoredSide = 320;

// ---- stored form ----
// {"x", "y", "w", "h", "maximized"} (maximized may be absent), or the array
// [x, y, w, h] / [x, y, w, h, maximized]. Integers only; x, y must fit 32-bit
// signed and w, h 32-bit unsigned, else the entry is unreadable (none).
std::optional<Bounds> bounds_from_json(const json& v);
json bounds_to_json(const Bounds& b);

// Saved bounds fitted into a monitor: size clamped to the monitor with a
// 320 x 320 minimum, position moved inside the monitor; maximized is kept.
Bounds fit_bounds(const Bounds& saved, const MonitorRect& monitor);

// ---- geometry store ----
// Records the window's outer position, size and maximized flag under its
// label. Silent on every failure (unreadable window, store not available).
void save_window_geometry(shell::Window& w);                               // main thread
void save_window_geometry(shell::Shell& shell, const std::string& label);  // any thread; skips a missing window
// The saved bounds of a label, or none (no store, no entry, unreadable entry).
std::optional<Bounds> load_window_bounds(AppHandle& app, const std::string& label);
// The monitor that holds the window, else the primary monitor, else none.
std::optional<MonitorRect> window_monitor_rect(shell::Window& w);
// The work area of the window's monitor (without panels and docks), else of
// the primary monitor, else none.
std::optional<MonitorRect> window_work_area(shell::Window& w);
// A logical size shrunk, where it must, so that it leaves `margin` logical
// pixels free on every side of a work area given in physical pixels at `scale`.
std::pair<double, double> fit_in_work_area(double width, double height, const MonitorRect& work, double scale,
                                           double margin);
// Fits the bounds into the monitor, then sets the size, the position and
// finally maximizes when the record says so. Failures are ignored.
void apply_window_bounds(shell::Window& w, const Bounds& b, const MonitorRect& monitor);
// Load + monitor + apply for the window's own label. False (nothing changed)
// when there is no readable entry; without any monitor the saved bounds are
// applied as they are.
bool restore_window_geometry(shell::Window& w);

// ---- window and monitor queries (main thread) ----
bool window_is_maximized(const shell::Window& w);
bool window_is_fullscreen(const shell::Window& w);
void maximize_window(shell::Window& w);
// Top of the content area (below a title bar), physical pixels; none when the
// window has no native window yet.
std::optional<int> window_inner_y(const shell::Window& w);
std::optional<MonitorInfo> primary_monitor();
// The monitor whose rectangle contains the desktop point (physical pixels); none
// when the point lies outside every monitor.
std::optional<MonitorInfo> monitor_at_point(int x, int y);
// The monitor that holds most of the window (none before it is realized).
std::optional<MonitorInfo> window_monitor(const shell::Window& w);

}  // namespace velmora::windows
