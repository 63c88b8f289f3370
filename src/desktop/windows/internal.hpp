#pragma once
// Helpers shared by the bar and dock sources of this folder.
#include "desktop/shell/shell.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace velmora::windows {

inline std::int32_t sat_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}
// Toward zero, saturating; not a number gives 0.
inline std::int32_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= INT32_MIN) return INT32_MIN;
  if (v >= INT32_MAX) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}
// Halves away from zero, saturating; not a number gives 0.
inline std::int32_t round_i32(double v) { return trunc_i32(std::round(v)); }

// A resize of the bar takes effect only once the window system confirms it,
// after the current main-loop turn. Until then the window still reports its old
// size; placing the bar for that size would put its centre off by half the
// change. set_bar_size records the size it asked for, and bar_outer_size
// reports it for "main" until the window shows it (or a second has passed,
// should the window system refuse it). Main thread.
void note_requested_bar_size(shell::Window& main, double logical_w, double logical_h);
std::expected<std::pair<int, int>, std::string> bar_outer_size(shell::Window& w);

}  // namespace velmora::windows
