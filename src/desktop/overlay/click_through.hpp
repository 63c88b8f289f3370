#pragma once
// Click-through regions of the bar ("main") and the captions window ("captions").
//
// Both windows are transparent and larger than what they draw. The views report
// the rectangles that hold something clickable, and each window's input shape
// is those rectangles: the X server itself sends a click to the window over
// what it draws and to the windows underneath elsewhere. A background thread
// ("bar-hit") applies each new report.
#include "base/common/json_fwd.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// Set when the captions window was (re)created: its input region is given afresh.
std::atomic<bool>& click_through_dirty();
// Sets click_through_dirty and wakes the thread.
void mark_click_through_dirty();
std::atomic<bool>& click_through_started();

// A window's input region in whole logical pixels from its content's corner.
struct InputRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const InputRect&) const = default;
};

// The input region a report gives: nothing reported, the whole window (none);
// otherwise each rectangle grown outwards to whole pixels (an empty list lets
// every event through).
std::optional<std::vector<InputRect>> input_region(const std::optional<std::vector<HitRect>>& rects);

// A window's content origin on the screen, physical pixels. Main thread only.
std::optional<std::pair<double, double>> inner_position(shell::Window& w);

// Gives the window that input region. Main thread only.
std::expected<void, std::string> set_input_region(shell::Window& w,
                                                  const std::optional<std::vector<InputRect>>& region);

// What the thread last gave each window.
struct ClickThroughState {
  struct Applied {
    const void* widget = nullptr;  // the window it was given to
    std::optional<std::vector<InputRect>> region;
    bool operator==(const Applied&) const = default;
  };
  Applied bar, captions;
  bool operator==(const ClickThroughState&) const = default;
};

// One round of the thread without its sleep: each window that has a new report,
// or is a new window, gets its region. Any thread, main included.
void click_through_round(shell::Shell& app, ClickThroughState& state);

// The thread "bar-hit": applies each report as it comes. The application's
// instance runs for the life of the process; tests stop theirs.
//
// The regions follow the reports only, never the pointer: a region that opened
// only once the pointer had arrived over the window came too late for a quick
// click, and later still on a busy machine, where the window manager copies a
// window's new input shape onto its frame some hundreds of milliseconds after
// the window changed it; the click went to the window underneath. After a
// change the thread runs 25 ms rounds for 1.5 s, then rests: it waits for a
// report's nudge or a change among the desktop's top-level windows (its own X
// connection), with one round every 5 s as a safety net. Without X it keeps
// the 25 ms rounds throughout.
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
