#pragma once
// The bar ("main", the island): where it stands and how it keeps its place.
//
// The bar sits at an anchor of the primary monitor ("top-center", "top-right")
// or, once the user dragged it, at the point the user chose (barAnchor "free",
// barPoint = its top-centre point, barPosition = its outer top-left corner).
// When the views resize it, its top-centre point stays put. The window-event
// handler stores through save_bar_point only the moves the shell reports as the
// user's drag (WindowEvent::by_user), never a window manager's placement; the
// program's own moves are noted too (app::note_bar_move), for those that happen
// while a drag ends.
//
// Units: positions physical pixels; widths given to place_bar_at_anchor and the
// sizes of set_bar_size are logical pixels.
//
// Threads: the functions taking a Shell may be called from any thread (the
// window work is done on the main thread and awaited); replace_island_on_resize
// takes the window and runs on the main thread.
#include "base/common/app_handle.hpp"
#include "storage/settings/settings.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/geometry.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::windows {

// Bar layout constants, logical pixels.
inline constexpr double kBarDefaultWidth = 190;  // when the window's size cannot be read
inline constexpr double kBarMargin = 32;         // transparent margin around the visible bar
inline constexpr double kAnchorGap = 8;          // anchor distance from the monitor's edges
inline constexpr double kBarMinWidth = 190, kBarMaxWidth = 1200;
inline constexpr double kBarMinHeight = 101, kBarMaxHeight = 900;

// ---- pure placement rules ----
// Outer top-left corner of a bar `width_logical` wide at the named anchor of a
// monitor (whole rectangle, physical) with scale `scale`. "top-right" hugs the
// right edge; every other text centres.
std::pair<int, int> anchor_position(std::string_view anchor, const MonitorRect& monitor, double scale,
                                    double width_logical);
// Outer top-left corner that puts a w x h bar's top-centre at the pin, kept
// inside the monitor's work area give or take the transparent margin. Without
// a monitor the pin is used as it is.
std::pair<int, int> island_position(int pin_x, int pin_y, std::uint32_t w, std::uint32_t h,
                                    const std::optional<MonitorInfo>& monitor);
// The logical size set_bar_size gives the window.
std::pair<double, double> clamp_bar_size(double width, double height);

// ---- placement ----
// Puts "main" where the settings say: its saved free point, else its anchor.
void place_bar(shell::Shell& shell, const Settings& settings);
// Moves "main" to the anchor of the primary monitor for a bar `width` logical
// pixels wide; nothing when it already stands there.
void place_bar_at_anchor(shell::Shell& shell, std::string_view anchor, double width);
// Keeps the bar's top-centre at the pin (physical) for its current size. Main thread.
void replace_island_on_resize(shell::Window& main, int pin_x, int pin_y);

// When a stored bar point is announced to the views with "vt://settings".
enum class PointBroadcast {
  // Only the switch to "free": a drag stores a point up to 2.5 times a second
  // and the views need not hear each one.
  OnSwitchToFree,
  // Whenever the stored values change (the one save of set_bar_size).
  OnChange,
};

// Stores a place the user chose: barPosition (x, y), barPoint (point_x,
// point_y) and barAnchor "free", under the settings lock. Unchanged values are
// not written (and not announced). Never waits for the lock: when it is not
// free at once (another process holds settings.json's lock), a background job
// saves the newest point within the lock's bounded wait.
void save_bar_point(AppHandle& app, int x, int y, int point_x, int point_y,
                    PointBroadcast rule = PointBroadcast::OnSwitchToFree);

// ---- commands ----
// Main thread. Resizes "main" (logical pixels, clamped to 190..1200 x
// 101..900) and keeps a free bar around its top-centre point, an anchored one
// at its anchor. Answers false when the bar is docked: its place is then the
// dock's (dock.hpp's set_bar_size). Nothing without a window "main".
bool resize_bar_now(shell::Shell& shell, double width, double height);
// Waits for the settings lock (bounded; not on the main thread). Back to
// "top-center": clears barPosition, barPoint and the last user move,
// stores (the store's error text on failure, nothing else changed), sends
// "vt://settings" and places the bar. Showing the bar is the caller's step.
std::expected<void, std::string> reset_bar_position(shell::Shell& shell);

// Subscribes the bar to the settings' changes: a settings patch that chose an
// anchor places the bar there, unless it is docked to another window. Once per
// application, at start-up.
void follow_bar_anchor(shell::Shell& shell);

}  // namespace velmora::windows
