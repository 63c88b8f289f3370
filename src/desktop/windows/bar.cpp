/*
 * Sizes and places the window "main" and saves the place the user chose. A free bar is held by a
 * pin, its top-centre point, while an anchored one is computed from the primary monitor. A resize
 * works out the pin first, then sets the size, then moves the window so that the pin holds,
 * counting on the requested size until the window reports it. Points are saved at once when the
 * settings lock is free, otherwise by a single background job that keeps only the newest one.
 */
#include "desktop/windows/bar.hpp"

#include "storage/appstate/state.hpp"
#include "base/log/log.hpp"
#include "storage/settings/changes.hpp"
#include "storage/settings/store.hpp"
#include "desktop/windows/main_thread.hpp"
#include "desktop/windows/internal.hpp"
#include "base/runtime/thread.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velmora::windows {

namespace {

std::shared_ptr<spdlog::logger> log() { return module_logger("windows"); }

// Zero, negative, infinite and NaN scales become 1.0, because the result is used as a divisor.
double readable_scale(double s) { return (s > 0 && std::isfinite(s)) ? s : 1.0; }

// Main-thread body of place_bar_at_anchor.
void place_at_anchor_now(shell::Shell& shell, std::string_view anchor, double width) {
  shell::Window* main = shell.window("main");
  if (!main) return;
  auto mon = primary_monitor();
  if (!mon) return;
  auto [x, y] = anchor_position(anchor, mon->rect, mon->scale, width);
  // Only a position that was read and matches stops the move; when the read fails, the window is
  // moved anyway.
  if (auto p = main->outer_position(); p && p->first == x && p->second == y) return;
  app::note_bar_move(std::pair{x, y});
  (void)main->set_position(x, y);
}

void place_bar_now(shell::Shell& shell, const Settings& s) {
  shell::Window* main = shell.window("main");
  if (!main) return;
  auto size = bar_outer_size(*main);
  if (s.barAnchor == "free") {
    int half = size ? size->first / 2 : 0;
    std::optional<std::pair<int, int>> pin;
    // The saved point comes first because it does not depend on the bar's width. The saved corner
    // needs half the present width added: a corner at 500 with a width of 190 gives a pin at 595.
    if (s.barPoint) pin = std::pair{s.barPoint->x, s.barPoint->y};
    else if (s.barPosition) pin = std::pair{sat_i32(std::int64_t{s.barPosition->x} + half), s.barPosition->y};
    if (pin) {
      replace_island_on_resize(*main, pin->first, pin->second);
      return;
    }
  }
  // A "free" bar with nothing saved also lands here, and anchor_position centres it like any name
  // other than "top-right". The physical width is divided by the scale because anchor_position
  // multiplies by it again.
  double scale = readable_scale(main->scale_factor());
  double width = size ? size->first / scale : kBarDefaultWidth;
  place_at_anchor_now(shell, s.barAnchor, width);
}

struct MoveCopy {
  std::int32_t x, y;
  std::uint32_t width;
};
// Copies the values out so that the lock is not held while the caller works with them. No time
// means that no move is on record.
std::optional<MoveCopy> copy_bar_move(AppHandle& app) {
  auto bm = app.try_state<app::BarMove>();
  if (!bm) return std::nullopt;
  std::lock_guard lock(bm->mu);
  if (!bm->time_ms) return std::nullopt;
  return MoveCopy{bm->x, bm->y, bm->width};
}

}  // namespace

bool resize_bar_now(shell::Shell& shell, double width, double height) {
  double h = std::max(height, kBarMinHeight);
  shell::Window* main = shell.window("main");
  if (!main) return true;
  Settings s = load_settings(shell);
  std::optional<std::pair<int, int>> pin;
  // The pin must be read before the size changes, while the position and the outer size still
  // belong together.
  if (s.barAnchor == "free") {
    auto pos = main->outer_position();
    auto size = pos ? bar_outer_size(*main) : decltype(main->outer_size()){};
    if (pos && size) {
      auto [px, py] = *pos;
      auto move = copy_bar_move(shell);  // released before the save below
      // When the recorded move ends exactly where the window stands, that place is newer than the
      // settings, so it is saved and becomes the pin. The width noted with the move gives the
      // centre: x 500 and width 300 make 650. Otherwise the saved point decides, then the saved
      // corner, then the present position.
      if (move && move->x == px && move->y == py) {
        int point_x = sat_i32(std::int64_t{px} + move->width / 2);
        save_bar_point(shell, px, py, point_x, py, PointBroadcast::OnChange);
        pin = std::pair{point_x, py};
      } else if (s.barPoint) {
        pin = std::pair{s.barPoint->x, s.barPoint->y};
      } else if (s.barPosition) {
        pin = std::pair{sat_i32(std::int64_t{s.barPosition->x} + size->first / 2), s.barPosition->y};
      } else {
        pin = std::pair{sat_i32(std::int64_t{px} + size->first / 2), py};
      }
    }
  }
  // The moves the resize causes are not the user's.
  app::note_bar_move(std::nullopt);
  auto [w, hh] = clamp_bar_size(width, h);
  (void)main->set_size(w, hh);
  // This has to come before the placing below, because replace_island_on_resize asks
  // bar_outer_size, which may still get the old size from the window.
  note_requested_bar_size(*main, w, hh);
  if (app::bar_docked().load()) return false;
  if (pin) {
    replace_island_on_resize(*main, pin->first, pin->second);
  } else if (s.barAnchor != "free") {
    // Uses the clamped width, the one the window was asked for, so that a width outside the limits
    // does not shift the bar off its anchor.
    place_at_anchor_now(shell, s.barAnchor, w);
  }
  return true;
}

// On a monitor at 0 that is 1920 wide, with scale 1 and a width of 190, "top-right" gives x 1920 -
// 190 - 8 = 1722 and any other name (1920 - 190) / 2 = 865; y is 8 in both cases. The sums run in
// 64 bits and are narrowed only at the end, so extreme coordinates cannot overflow on the way.
std::pair<int, int> anchor_position(std::string_view anchor, const MonitorRect& m, double scale, double width) {
  std::int64_t bw = trunc_i32(width * scale);
  std::int64_t d = trunc_i32(kAnchorGap * scale);
  std::int64_t x =
      anchor == "top-right" ? std::int64_t{m.x} + m.w - bw - d : std::int64_t{m.x} + (std::int64_t{m.w} - bw) / 2;
  std::int64_t y = std::int64_t{m.y} + d;
  return {sat_i32(x), sat_i32(y)};
}

std::pair<int, int> island_position(int pin_x, int pin_y, std::uint32_t w, std::uint32_t h,
                                    const std::optional<MonitorInfo>& monitor) {
  std::int64_t x = std::int64_t{pin_x} - w / 2;
  std::int64_t y = pin_y;
  if (monitor) {
    const MonitorRect& a = monitor->work_area;
    std::int64_t m = round_i32(kBarMargin * monitor->scale);
    // The window may pass the work area by its transparent margin, so that the visible bar can
    // touch the edge. With an area from 0 to 1920, scale 1 and a width of 190, x may run from -32
    // to 1762; a pin at 1900 asks for 1805 and gets 1762.
    std::int64_t low = std::int64_t{a.x} - m, high = std::int64_t{a.x} + a.w + m - w;
    // A bar wider than the area and both margins makes high smaller than low, which std::clamp
    // does not allow; the left edge then wins, and below the top edge in the same way.
    x = high >= low ? std::clamp(x, low, high) : low;
    low = std::int64_t{a.y} - m, high = std::int64_t{a.y} + a.h + m - h;
    y = high >= low ? std::clamp(y, low, high) : low;
  }
  return {sat_i32(x), sat_i32(y)};
}

std::pair<double, double> clamp_bar_size(double width, double height) {
  return {std::clamp(width, kBarMinWidth, kBarMaxWidth), std::min(std::max(height, kBarMinHeight), kBarMaxHeight)};
}

void place_bar(shell::Shell& shell, const Settings& settings) {
  shell::Shell* sh = &shell;
  (void)on_main(shell, [sh, settings] {
    place_bar_now(*sh, settings);
    return true;
  });
}

void place_bar_at_anchor(shell::Shell& shell, std::string_view anchor, double width) {
  shell::Shell* sh = &shell;
  (void)on_main(shell, [sh, a = std::string(anchor), width] {
    place_at_anchor_now(*sh, a, width);
    return true;
  });
}

void replace_island_on_resize(shell::Window& main, int pin_x, int pin_y) {
  auto size = bar_outer_size(main);
  if (!size) return;
  const std::uint32_t w = static_cast<std::uint32_t>(std::max(0, size->first));
  const std::uint32_t h = static_cast<std::uint32_t>(std::max(0, size->second));
  // The monitor under the pin sets the limits, then the window's own, then the primary one. If
  // none is found, island_position leaves the pin unclamped.
  std::optional<MonitorInfo> mon = monitor_at_point(pin_x, pin_y);
  if (!mon) mon = window_monitor(main);
  if (!mon) mon = primary_monitor();
  auto [x, y] = island_position(pin_x, pin_y, w, h, mon);
  auto pos = main.outer_position();
  if (pos && pos->first == x && pos->second == y) return;
  // A new x is normal when the width changes around a fixed centre, so only a vertical shift is
  // logged.
  if (pos && pos->second != y)
    log()->info("island re-placed on resize: y {} -> {} (pin ({}, {}), window {}x{})", pos->second, y, pin_x, pin_y, w,
                h);
  app::note_bar_move(std::pair{x, y});
  (void)main.set_position(x, y);
}

namespace {

struct PointSave {
  int x, y, point_x, point_y;
  PointBroadcast rule;
};

// The points a busy settings lock put off: the newest waits for the one job
// that saves them, so an older point never lands after a newer one.
struct PointSaves {
  std::mutex mu;
  std::optional<PointSave> next;  // guarded by mu
  bool running = false;           // guarded by mu
};

PointSaves& point_saves() {
  static auto* p = new PointSaves();  // the job may outlive statics at the exit
  return *p;
}

// The save with the settings lock held.
void store_bar_point(AppHandle& app, const PointSave& p) {
  bool broadcast = false;
  // The settings are read afresh under the lock, so changes stored by others since the move are
  // kept.
  Settings s = load_settings(app);
  const Point pos{p.x, p.y}, point{p.point_x, p.point_y};
  if (s.barPosition == pos && s.barPoint == point && s.barAnchor == "free") return;
  // Decided before barAnchor is overwritten below; afterwards the switch to "free" could no longer
  // be seen.
  broadcast = p.rule == PointBroadcast::OnChange || s.barAnchor != "free";
  s.barPosition = pos;
  s.barPoint = point;
  s.barAnchor = "free";
  // A place that could not be stored is not announced as the stored one.
  if (auto r = store_settings(app, s); !r) {
    log()->warn("bar position not saved: {}", r.error());
    return;
  }
  if (broadcast) emit_settings_event(app, s);
}

void save_put_off_points(AppHandle& app) {
  auto& q = point_saves();
  for (;;) {
    PointSave p;
    {
      std::lock_guard lock(q.mu);
      // Finding the slot empty and clearing running happen under one lock. A new point is
      // therefore either seen here, or its caller sees that no job runs and starts one.
      if (!q.next) {
        q.running = false;
        return;
      }
      p = *q.next;
      q.next.reset();
    }
    // Waits without q.mu, so the main thread can still replace the next point meanwhile.
    SettingsHold held;
    if (!held) {
      // The user's next move or the bar's losing focus saves the place again.
      log()->warn("bar position not saved: {}", held.error());
      continue;
    }
    store_bar_point(app, p);
  }
}

}  // namespace

void save_bar_point(AppHandle& app, int x, int y, int point_x, int point_y, PointBroadcast rule) {
  const PointSave p{x, y, point_x, point_y, rule};
  auto& q = point_saves();
  {
    std::lock_guard lock(q.mu);
    // While the job runs, the settings lock is not even tried: the job may still hold an older
    // point and would write it over a newer one saved directly.
    if (q.running) {
      q.next = p;
      return;
    }
  }
  {
    // Moves come on the main thread, which never waits for another process:
    // a lock that is not free at once leaves the save to a background job.
    SettingsHold held(std::chrono::milliseconds(0));
    if (held) {
      store_bar_point(app, p);
      return;
    }
  }
  {
    // q.mu was free while the settings lock was tried, so another caller may have started the job
    // by now; this point then just waits for it.
    std::lock_guard lock(q.mu);
    q.next = p;
    if (q.running) return;
    q.running = true;
  }
  // The job keeps a reference to app, which must outlive it. If the thread cannot start, running
  // goes back to false; otherwise later points would wait for a job that does not exist.
  if (auto job = runtime::spawn_background("vt-bar-point", [&app] { save_put_off_points(app); }); !job) {
    log()->warn("bar position not saved: {}", job.error());
    std::lock_guard lock(q.mu);
    q.running = false;
  }
}

std::expected<void, std::string> reset_bar_position(shell::Shell& shell) {
  Settings s;
  {
    // The lock covers only the read and the store. It is released before the views are told and
    // before place_bar waits for the main thread.
    SettingsHold held;
    if (!held) return std::unexpected(held.error());
    s = load_settings(shell);
    s.barPosition.reset();
    s.barPoint.reset();
    s.barAnchor = "top-center";
    if (auto r = store_settings(shell, s); !r) return std::unexpected(r.error());
  }
  app::clear_bar_move(shell);
  emit_settings_event(shell, s);
  place_bar(shell, s);
  return {};
}

void follow_bar_anchor(shell::Shell& shell) {
  subscribe_settings(shell, [](AppHandle& app, const SettingsChange& change) {
    if (change.kind != SettingsChange::Kind::BarAnchored || !change.settings || app::bar_docked().load()) return;
    // The subscription hands over the base type, while placing needs the Shell; a handle that is
    // no Shell is ignored.
    if (auto* sh = dynamic_cast<shell::Shell*>(&app)) place_bar(*sh, *change.settings);
  });
}

}  // namespace velmora::windows

namespace velmora::windows {

namespace {
// The last size asked of the bar that the window had not yet reported; an empty physical means
// nothing is awaited.
struct RequestedSize {
  const void* window = nullptr;  // the native window it was asked of
  std::optional<std::pair<int, int>> physical;
  std::int64_t at_ms = 0;
};
RequestedSize& requested_size() {  // main thread only
  static RequestedSize r;
  return r;
}
}  // namespace

void note_requested_bar_size(shell::Window& main, double logical_w, double logical_h) {
  double s = main.scale_factor();
  if (!(s > 0) || !std::isfinite(s)) s = 1.0;
  std::pair<int, int> want{round_i32(logical_w * s), round_i32(logical_h * s)};
  auto& r = requested_size();
  auto now = main.outer_size();
  // The window already has the wanted size, so an earlier request is dropped and cannot hide the
  // real size.
  if (now && *now == want) {
    r.physical.reset();
    return;
  }
  r.window = main.gtk_window();
  r.physical = want;
  r.at_ms = app::steady_now_ms();
}

// For under a second after a request, the requested size stands in while the window still reports
// another. If 300 was asked and the window says 190, the answer is 300 after 400 ms but 190 from
// 1000 ms on, so a size the window never took does not stick. A match or the timeout clears the
// request; one made of a different native window is ignored.
std::expected<std::pair<int, int>, std::string> bar_outer_size(shell::Window& w) {
  auto actual = w.outer_size();
  if (!actual || w.label() != "main") return actual;
  auto& r = requested_size();
  if (!r.physical || r.window != w.gtk_window()) return actual;
  if (*r.physical != *actual && app::steady_now_ms() - r.at_ms < 1000) return *r.physical;
  r.physical.reset();
  return actual;
}

}  // namespace velmora::windows
