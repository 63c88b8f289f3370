/*
 * Works out the size and place of a secondary window in physical pixels. The caller scales a
 * kind's logical size with wanted_size and passes the result to one of the two placement
 * functions. Both settle the final size before the position, because how far a window may move
 * depends on it.
 */
#include "desktop/overlay/secondary.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::overlay {

namespace {

std::int64_t side(std::int64_t wanted, std::int64_t monitor) {
  const std::int64_t v = std::min(wanted, monitor);
  return v < kMinPlacedSide + 1 ? kMinPlacedSide : v;
}

// Keeps a start coordinate inside the monitor span for a window of this length.
std::int64_t keep_inside(std::int64_t v, std::int64_t start, std::int64_t length, std::int64_t size) {
  // A window longer than the monitor gets start as its highest position, so its left or top edge
  // stays in view: length 300 from 0 with size 320 gives 0, not -20.
  const std::int64_t highest = std::max(start, start + length - size);
  return v < start ? start : std::min(v, highest);
}

}  // namespace

std::optional<std::pair<double, double>> secondary_default_size(std::string_view kind) {
  if (kind == "agenda") return std::pair{980.0, 680.0};
  if (kind == "sala") return std::pair{460.0, 640.0};
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> wanted_size(std::pair<double, double> logical, double scale) {
  auto one = [scale](double v) -> std::uint32_t {
    const double p = v * scale;
    if (!(p > 0)) return 0;  // negative and not-a-number products
    // Limited before the cast, which is undefined for a double outside the type's range.
    if (p >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(p);
  };
  return {one(logical.first), one(logical.second)};
}

PixelRect place_below_bar(const PixelRect& bar, std::uint32_t width, std::uint32_t height, const PixelRect& m) {
  PixelRect r;
  const std::int64_t x0 = bar.x + bar.w / 2 - static_cast<std::int64_t>(width) / 2;
  r.w = side(width, m.w);
  r.h = side(height, m.h);
  r.x = keep_inside(x0, m.x, m.w, r.w);
  const std::int64_t y0 = bar.y + bar.h + kBelowBarGap;
  // A bar near the bottom ends up covered: with y0 1068 on a 1080 pixel monitor at 0, a window 680
  // high moves up to 400.
  r.y = keep_inside(y0, m.y, m.h, r.h);
  return r;
}

PixelRect center_on_monitor(std::uint32_t width, std::uint32_t height, const PixelRect& m) {
  PixelRect r;
  const std::int64_t x0 = m.x + (m.w - static_cast<std::int64_t>(width)) / 2;
  const std::int64_t y0 = m.y + (m.h - static_cast<std::int64_t>(height)) / 2;
  r.w = side(width, m.w);
  r.h = side(height, m.h);
  r.x = keep_inside(x0, m.x, m.w, r.w);
  r.y = keep_inside(y0, m.y, m.h, r.h);
  return r;
}

}  // namespace velmora::overlay
