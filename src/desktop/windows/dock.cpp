#include "desktop/windows/dock.hpp"

#include "storage/appstate/state.hpp"
#include "base/runtime/thread.hpp"
#include "storage/settings/store.hpp"
#include "desktop/windows/bar.hpp"
#include "desktop/windows/desktop_watch.hpp"
#include "desktop/windows/geometry.hpp"
#include "desktop/windows/internal.hpp"
#include "desktop/windows/main_thread.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>

namespace velmora::windows {

namespace {

// Where the dock rules probe for the target's monitor: this far below its top edge.
constexpr int kProbeBelowTop = 40;
// The bar's visible content is 37 pixels high at scale 1 against its 32-pixel margin.
constexpr std::int64_t kContentNum = 37, kContentDen = 32;
constexpr std::int64_t kRoomGap = 4, kEdgeGap = 2;

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::optional<WindowInfo> read_info(shell::Window& w) {
  WindowInfo i;
  i.label = w.label();
  if (!w.is_visible()) return i;
  auto f = w.outer_bounds();
  if (!f) return std::nullopt;
  i.x = f->x;
  i.y = f->y;
  i.w = static_cast<std::uint32_t>(std::max(0, f->width));
  i.h = static_cast<std::uint32_t>(std::max(0, f->height));
  i.inner_y = window_inner_y(w).value_or(i.y);
  i.visible = true;
  i.minimized = w.is_minimized();
  i.maximized = window_is_maximized(w);
  i.fullscreen = window_is_fullscreen(w);
  return i;
}

// Main-thread half of a step: sit on the target, or leave the window we sat on.
void move_or_leave(shell::Shell& shell, const std::optional<WindowInfo>& target,
                   const std::optional<std::string>& old_docked_to) {
  shell::Window* main = shell.window("main");
  if (!main) return;
  if (target && main->is_visible()) {
    const bool was_docked = app::bar_docked().exchange(true);
    std::int32_t m = round_i32(kBarMargin * main->scale_factor());
    std::optional<std::int32_t> wa_top;
    if (auto mon =
            monitor_at_point(trunc_i32(target->x + target->w * 0.5), sat_i32(std::int64_t{target->y} + kProbeBelowTop)))
      wa_top = mon->work_area.y;
    auto size = bar_outer_size(*main);
    auto pos = main->outer_position();
    if (!size || !pos) return;
    auto [x, y] = docked_position(*target, m, wa_top, static_cast<std::uint32_t>(std::max(0, size->first)),
                                  static_cast<std::uint32_t>(std::max(0, size->second)));
    if (was_docked && std::abs(std::int64_t{pos->first} - x) <= 1 && std::abs(std::int64_t{pos->second} - y) <= 1)
      return;
    // Not noted as the program's move: bar_docked already keeps the move rules away.
    (void)main->set_position(x, y);
    return;
  }
  if (!app::bar_docked().exchange(false)) return;
  if (target || !old_docked_to || *old_docked_to == "meeting") {
    place_bar(shell, load_settings(shell));
    return;
  }
  // The window went away under the bar: the bar stays and that becomes its place.
  auto pos = main->outer_position();
  auto size = bar_outer_size(*main);
  if (pos && size)
    save_bar_point(shell, pos->first, pos->second, sat_i32(std::int64_t{pos->first} + size->first / 2), pos->second);
}

struct DockThread {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  bool started = false;
  std::atomic<bool> resting{false};
  std::atomic<std::uint64_t> rest_wakes{0};  // rests a window change ended
  WakeFd wake;                               // ends a resting wait at a stop
  runtime::NamedThread thread;
  ~DockThread() { stop_dock_thread(); }
};
DockThread& dock_thread() {
  // The flags the stop uses outlive this record (statics end in reverse order).
  (void)windows_stopping();
  (void)app::quit_requested();
  static DockThread d;
  return d;
}

}  // namespace

std::optional<std::size_t> dock_priority(std::string_view label) {
  for (std::size_t i = 0; i < kDockLabels.size(); ++i)
    if (kDockLabels[i] == label) return i;
  return std::nullopt;
}

bool is_dock_candidate(const WindowInfo& w) {
  return w.visible && !w.minimized && w.w > 0 && w.h > 0 && dock_priority(w.label).has_value();
}

ojson dock_value_to_json(const DockValue& v) {
  ojson o = ojson::object();
  o["target"] = v.target ? ojson(*v.target) : ojson(nullptr);
  o["candidate"] = v.candidate ? ojson(*v.candidate) : ojson(nullptr);
  o["released"] = v.released;
  return o;
}

DockDecision decide_dock(const std::vector<WindowInfo>& infos, const std::vector<std::string>& released_labels) {
  DockDecision d;
  for (const auto& l : released_labels) {
    bool usable = std::any_of(infos.begin(), infos.end(),
                              [&](const WindowInfo& i) { return i.label == l && is_dock_candidate(i); });
    if (usable) d.released_labels.push_back(l);
  }
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (!is_dock_candidate(infos[i])) continue;
    if (!d.value.candidate) d.value.candidate = infos[i].label;
    if (!d.target_index && !contains(d.released_labels, infos[i].label)) {
      d.target_index = i;
      d.value.target = infos[i].label;
    }
  }
  d.value.released = d.value.candidate && contains(d.released_labels, *d.value.candidate) && !d.value.target;
  return d;
}

std::pair<int, int> docked_position(const WindowInfo& t, std::int32_t m, std::optional<std::int32_t> wa_top,
                                    std::uint32_t bw, std::uint32_t bh) {
  const std::int64_t H = std::int64_t{bh} - 2 * std::int64_t{m};  // visible content height
  const std::int64_t k = std::max<std::int64_t>(m, 1);
  const std::int64_t c = std::min(k * kContentNum / kContentDen, H);
  const bool above_allowed = t.label != "meeting" && !t.maximized && !t.fullscreen;
  std::int64_t y;
  if (above_allowed && (!wa_top || std::int64_t{t.y} - *wa_top >= c + kRoomGap)) {
    // Everything the bar shows (a card open under the island too) stays off
    // the window, whose header holds its own controls; where the screen has no
    // room for all of it, the bar goes as high as it can and the island at
    // least sits above the edge.
    y = std::int64_t{t.y} - (m + std::max(c, H)) - kEdgeGap;
    if (wa_top) y = std::min(std::max(y, std::int64_t{*wa_top} - m), std::int64_t{t.y} - (m + c) - kEdgeGap);
  } else {
    std::int64_t top = wa_top ? std::max<std::int64_t>(t.y, *wa_top) : t.y;
    std::int64_t gap = std::max<std::int64_t>(std::int64_t{t.inner_y} - top, 0);  // the title area
    std::int64_t off = (gap >= H && H > 0) ? (gap - H) / 2 : kEdgeGap;
    y = top - m + off;
  }
  std::int64_t x = std::int64_t{t.x} + (std::int64_t{t.w} - std::int64_t{bw}) / 2;
  return {sat_i32(x), sat_i32(y)};
}

void dock_step(shell::Shell& shell) {
  auto slot = shell.try_state<DockSlot>();
  if (!slot) return;
  shell::Shell* sh = &shell;
  auto infos = on_main(shell, [sh]() -> std::optional<std::vector<WindowInfo>> {
    if (!sh->window("main")) return std::nullopt;
    std::vector<WindowInfo> out;
    for (auto label : kDockLabels)
      if (auto* w = sh->window(label))
        if (auto i = read_info(*w)) out.push_back(std::move(*i));
    return out;
  });
  if (!infos || !*infos) return;
  const std::vector<WindowInfo>& list = **infos;
  DockDecision d;
  bool changed = false;
  std::optional<WindowInfo> target;
  std::optional<std::string> old_docked_to;
  {
    std::lock_guard lock(slot->mu);
    d = decide_dock(list, slot->released_labels);
    changed = d.value != slot->value;
    slot->value = d.value;
    slot->released_labels = d.released_labels;
    if (d.target_index) {
      target = list[*d.target_index];
      slot->docked_to = target->label;
    } else {
      old_docked_to = std::exchange(slot->docked_to, std::nullopt);
    }
  }
  // With nothing to dock to and the bar not docked there is nothing to move or
  // leave: the main loop is not woken for it (four times a second at rest).
  if (target || app::bar_docked().load())
    (void)on_main(shell, [sh, target, old_docked_to] {
      move_or_leave(*sh, target, old_docked_to);
      return true;
    });
  if (changed) emit_dock(shell, d.value);
}

void dock_loop(shell::Shell& shell, const std::string& display_name) {
  auto& t = dock_thread();
  // What a step reads changes only with the desktop's windows (the bar's own
  // moves and resizes included) or through undock and redock, which step
  // themselves: after 1.5 s without a change the thread waits for the next one,
  // with a round every 5 s as a safety net. Each round is a trip to the main
  // loop; at a round a second these trips were most of the main thread's
  // wake-ups while the application sat idle.
  constexpr auto kRound = std::chrono::milliseconds(250);
  constexpr auto kSafetyRound = std::chrono::seconds(5);
  constexpr int kQuietRoundsBeforeRest = 6;
  auto watch = DesktopWatch::open(display_name);
  int quiet = 0;
  for (;;) {
    const bool rest = watch && quiet >= kQuietRoundsBeforeRest;
    t.resting.store(rest);
    if (rest) {
      watch->wait(kSafetyRound, t.wake.fd());
      // The rest is over once the wait returns, before the change is read:
      // whoever saw the flag set knows that a change from then on is counted
      // as a wake, and no step of this round is taken for a rest.
      t.resting.store(false);
      t.wake.drain();
      std::lock_guard lock(t.mu);
      if (t.stop) return;
    } else {
      std::unique_lock lock(t.mu);
      if (t.cv.wait_for(lock, kRound, [&] { return t.stop; })) return;
    }
    if (app::quit_requested().load()) return;
    const bool changed = watch && watch->drain();
    if (rest && changed) t.rest_wakes.fetch_add(1);
    dock_step(shell);
    if (changed) quiet = 0;
    else if (quiet < kQuietRoundsBeforeRest) ++quiet;
  }
}

bool dock_thread_resting() { return dock_thread().resting.load(); }
std::uint64_t dock_thread_rest_wakes() { return dock_thread().rest_wakes.load(); }

void set_bar_size(shell::Shell& shell, double width, double height) {
  shell::Shell* sh = &shell;
  (void)on_main(shell, [sh, width, height] {
    if (!resize_bar_now(*sh, width, height)) dock_step(*sh);
    return true;
  });
}

DockValue undock_bar(shell::Shell& shell) {
  app::bar_docked().store(false);
  auto slot = shell.try_state<DockSlot>();
  if (!slot) return {};
  std::lock_guard lock(slot->mu);
  if (slot->value.target && !contains(slot->released_labels, *slot->value.target))
    slot->released_labels.push_back(*slot->value.target);
  slot->value.target.reset();
  slot->value.released = slot->value.candidate.has_value();
  emit_dock(shell, slot->value);
  return slot->value;
}

void redock_bar(shell::Shell& shell) {
  if (auto slot = shell.try_state<DockSlot>()) {
    std::lock_guard lock(slot->mu);
    slot->released_labels.clear();
  }
  dock_step(shell);
}

DockValue dock_state(AppHandle& app) {
  auto slot = app.try_state<DockSlot>();
  if (!slot) return {};
  std::lock_guard lock(slot->mu);
  return slot->value;
}

void emit_dock(AppHandle& app, const DockValue& v) { app.emit("vt://dock", dock_value_to_json(v)); }

std::expected<void, std::string> start_dock_thread(shell::Shell& shell) {
  auto& t = dock_thread();
  std::lock_guard lock(t.mu);
  if (t.started) return {};
  t.stop = false;
  // Nothing of an earlier thread's rest carries over: its flag, or the poke of its stop.
  t.resting.store(false);
  t.wake.drain();
  windows_stopping().store(false);
  auto th = runtime::spawn_thread("vt-dock", [&shell, display = x_display_name()] { dock_loop(shell, display); });
  if (!th) return std::unexpected(th.error());
  t.thread = std::move(*th);
  t.started = true;
  return {};
}

void stop_dock_thread() {
  auto& t = dock_thread();
  runtime::NamedThread th;
  {
    std::lock_guard lock(t.mu);
    if (!t.started) return;
    t.stop = true;
    th = std::move(t.thread);
  }
  windows_stopping().store(true);
  t.cv.notify_all();
  t.wake.poke();
  if (th.joinable()) th.join();
  std::lock_guard lock(t.mu);
  t.started = false;
  t.stop = false;
  windows_stopping().store(false);
}

}  // namespace velmora::windows
