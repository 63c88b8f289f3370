#pragma once
// Docking the bar to the application's own content windows.
//
// While "meeting", "agenda", "sala" or "settings" is open (in that priority),
// the bar sits on that window's top edge: its content (the island and any card
// open under it) 2 pixels above the window when there is room on the screen and
// the window is neither the meeting window nor maximized/fullscreen (with room
// for the island alone, as high as the screen lets it), else centred in its
// title area. The thread "vt-dock" re-checks four times a second. The user may
// release the bar from a window (undock_bar); it stays free until that window
// stops being usable or redock_bar is called. The views follow the state through
// "vt://dock" {"target", "candidate", "released"}.
//
// While app::bar_docked() is set the user-move rules ignore the bar's moves,
// set_bar_size docks again instead of re-placing, and the settings patch leaves
// the bar alone.
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"
#include "desktop/shell/shell.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::windows {

// Dock candidates, best first.
inline constexpr std::array<std::string_view, 4> kDockLabels = {"meeting", "agenda", "sala", "settings"};
std::optional<std::size_t> dock_priority(std::string_view label);

// One candidate window as a dock step sees it (physical pixels). A hidden
// window (or one whose visibility is unknown) has everything zero and false.
struct WindowInfo {
  std::string label;
  std::int32_t x = 0, y = 0;
  std::uint32_t w = 0, h = 0;
  std::int32_t inner_y = 0;  // top of the content area
  bool visible = false, minimized = false, maximized = false, fullscreen = false;
};
// Visible, not minimized, not empty, and one of the candidate labels.
bool is_dock_candidate(const WindowInfo& w);

// The published dock state.
struct DockValue {
  std::optional<std::string> target;     // the window the bar docks to
  std::optional<std::string> candidate;  // the best usable window, released or not
  bool released = false;                 // the best usable window is one the user released the bar from
  bool operator==(const DockValue&) const = default;
};
ojson dock_value_to_json(const DockValue& v);

// Managed record (registered by the wiring; empty at start).
struct DockSlot {
  std::mutex mu;
  DockValue value;
  std::vector<std::string> released_labels;
  std::optional<std::string> docked_to;  // the target of the last step
};

// ---- pure rules ----
struct DockDecision {
  DockValue value;
  std::vector<std::string> released_labels;  // pruned to usable windows
  std::optional<std::size_t> target_index;   // into the infos
};
// infos in priority order.
DockDecision decide_dock(const std::vector<WindowInfo>& infos, const std::vector<std::string>& released_labels);
// Outer top-left corner of a bw x bh bar window (transparent margin m around
// its content) docked to the target; wa_top is the top of the work area under
// the target, when known.
std::pair<int, int> docked_position(const WindowInfo& target, std::int32_t m, std::optional<std::int32_t> wa_top,
                                    std::uint32_t bw, std::uint32_t bh);

// ---- steps and commands (any thread) ----
// One dock step: collect the candidates, publish the state ("vt://dock" on
// change), move the bar to its target or let it go.
void dock_step(shell::Shell& shell);
// Body of thread "vt-dock": a step every 250 ms until the application quits or
// stop_dock_thread is called. On an X display (display_name, empty for none) it
// rests after 1.5 s in which no top-level window changed, until one does (one
// step a second meanwhile).
void dock_loop(shell::Shell& shell, const std::string& display_name);
// Whether the dock thread is resting (set only while it waits for a window
// change, so that any change from then on ends the rest), and how many of its
// rests a window change ended.
bool dock_thread_resting();
std::uint64_t dock_thread_rest_wakes();
// Resizes "main" (logical pixels, clamped to 190..1200 x 101..900) and keeps
// it where the user expects it: against its dock target, around its top-centre
// point when free, else at its anchor. Nothing without a window "main".
void set_bar_size(shell::Shell& shell, double width, double height);
// Releases the bar from its target; answers the new state. The bar stays where it is.
DockValue undock_bar(shell::Shell& shell);
// Forgets every release and docks again at once.
void redock_bar(shell::Shell& shell);
DockValue dock_state(AppHandle& app);
void emit_dock(AppHandle& app, const DockValue& v);

// Thread "vt-dock": started once; stop_dock_thread ends and joins it (the
// application's quit flag ends it too).
std::expected<void, std::string> start_dock_thread(shell::Shell& shell);
void stop_dock_thread();

}  // namespace velmora::windows
