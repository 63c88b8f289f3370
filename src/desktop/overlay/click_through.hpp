#pragma once
// Click-through regions of the bar ("main") and the captions window ("captions").
//
// Both windows are transparent and larger than what they draw. The views report
// the rectangles that hold something clickable; a background thread ("bar-hit")
// follows the pointer and switches each window between taking every cursor
// event and letting every event pass to the windows underneath.
#include "base/common/json_fwd.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {
class Shell;
class Window;
}  // namespace velmora::shell

namespace velmora::overlay {

// A clickable rectangle, logical pixels relative to the window's content origin.
struct HitRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const HitRect&) const = default;
};

// Decodes the views' `rects` argument: each element an object {x, y, w, h}
// (other keys ignored) or an array of exactly four numbers. The error is the
// reader's text (the caller wraps it as an argument error).
std::expected<std::vector<HitRect>, std::string> read_hit_rects(const json& v);

// One window's reported rectangles: nothing until the first report.
class HitSlot {
 public:
  // Keeps only rectangles with positive width and height, in their order.
  void store(const std::vector<HitRect>& rects);
  std::optional<std::vector<HitRect>> load() const;
  // Back to "never reported" (tests).
  void reset();

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<HitRect>> rects_;
};

HitSlot& bar_hit_rects();
HitSlot& captions_hit_rects();
// Set when the captions window was (re)created: its pass-through state is applied afresh.
std::atomic<bool>& click_through_dirty();
// Sets click_through_dirty and wakes the thread.
void mark_click_through_dirty();
std::atomic<bool>& click_through_started();

// Whether clicks pass through at a pointer position. Pointer and content origin
// are physical pixels; rects are logical, so the offset is divided by the scale.
// Nothing reported: false (the window takes clicks). An empty list: true.
bool passes_through(const std::optional<std::vector<HitRect>>& rects, double pointer_x, double pointer_y,
                    double inner_x, double inner_y, double scale);

// Desktop pointer position and a window's content origin, physical pixels.
// Main thread only.
std::optional<std::pair<double, double>> pointer_position(shell::Window& w);
std::optional<std::pair<double, double>> inner_position(shell::Window& w);

// Makes the window ignore every cursor event (true) or take them again (false).
// Main thread only.
std::expected<void, std::string> set_ignore_cursor_events(shell::Window& w, bool ignore);

// The thread's memory between rounds.
struct ClickThroughState {
  enum class Captions { Unknown, Interactive, ClickThrough };
  Captions captions = Captions::Unknown;
  bool bar_click_through = false;  // the bar starts interactive
};

// true when clicks should pass through the window at the pointer's place.
// Any thread (window reads go to the main thread).
bool window_hit_test(shell::Shell& app, std::string_view label, const HitSlot& slot);

// One round of the thread without its sleep. Any thread, main included.
void click_through_round(shell::Shell& app, ClickThroughState& state);

// The thread "bar-hit": a round every 25 ms until stopped. The application's
// instance runs for the life of the process; tests stop theirs.
//
// A round's answer depends only on the pointer, the windows' place, size and
// visibility and the reported rectangles. When none of them has changed for
// 1.5 s the thread rests: it waits on its own X connection for pointer motion
// (XInput 2 raw events) or a change among the desktop's top-level windows, and
// on a nudge from a report, with one round every 5 s as a safety net (for a
// programmatic pointer warp, which sends no motion: rare enough that a round a
// second, a trip to the main loop each, cost more than it was worth). The
// first sign of a change brings the 25 ms rounds back at once. Without X (or
// XInput 2) it keeps the 25 ms rounds throughout.
class ClickThrough {
 public:
  // safety_round: the resting thread's round when nothing woke it.
  explicit ClickThrough(shell::Shell& app, std::chrono::milliseconds safety_round = std::chrono::seconds(5));
  ~ClickThrough();  // stops and joins
  void stop();
  // Waiting for a sign of change instead of running 25 ms rounds.
  bool resting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts the application's "bar-hit" thread once per process (guarded by
// click_through_started); later calls do nothing.
void spawn_click_through(shell::Shell& app);

}  // namespace velmora::overlay
