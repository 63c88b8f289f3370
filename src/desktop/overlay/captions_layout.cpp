/*
 * Works out the captions window's rectangle by arithmetic alone, without touching a window.
 * Default sizes are logical lengths times the scale factor, capped by the work area and kept to at
 * least one pixel. Callers normalize the mode first, because any text but "below" and "left" is
 * laid out here as "free".
 */
#include "desktop/overlay/captions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::overlay {

namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

std::int64_t sat32(std::int64_t v) { return std::clamp(v, kI32Min, kI32Max); }
std::int64_t sat32(double v) {
  // NaN would fail both comparisons below and reach the integer cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(kI32Min)) return kI32Min;
  if (v >= static_cast<double>(kI32Max)) return kI32Max;
  return static_cast<std::int64_t>(v);
}
// A logical length on this monitor: rounded half away from zero, saturated.
std::int64_t scaled(double v, double s) { return sat32(std::round(v * s)); }

bool centre_inside(const Rect& r, const PixelRect& a) {
  const std::int64_t cx = static_cast<std::int64_t>(r.x) + r.w / 2;
  const std::int64_t cy = static_cast<std::int64_t>(r.y) + r.h / 2;
  // Right and bottom edges are exclusive, so a centre on the border of two adjoining monitors
  // belongs to just one.
  return cx >= a.x && cy >= a.y && cx < a.x + a.w && cy < a.y + a.h;
}

}  // namespace

std::string normalize_caption_mode(std::string_view mode) {
  if (mode == "rooms") return "below";
  if (mode == "left" || mode == "free" || mode == "below") return std::string(mode);
  return "island";
}

PixelRect caption_layout_rect(std::string_view mode, const PixelRect& wa, double s,
                              const std::optional<Rect>& saved_free, const std::vector<PixelRect>& work_areas) {
  PixelRect r;
  if (mode == "below") {
    // At scale 1 on a 1920x1080 area at the origin this gives 960x170 at (480, 886); an area 1000
    // wide gives a width of 700.
    r.w = std::min(scaled(960, s), sat32(std::trunc(0.7 * static_cast<double>(wa.w))));
    r.h = std::min(scaled(170, s), wa.h / 3);
    r.w = std::max<std::int64_t>(r.w, 1);
    r.h = std::max<std::int64_t>(r.h, 1);
    r.x = wa.x + (wa.w - r.w) / 2;
    r.y = wa.y + wa.h - (scaled(24, s) + r.h);
  } else if (mode == "left") {
    r.w = std::max<std::int64_t>(std::min(scaled(380, s), wa.w / 2), 1);
    r.h = std::max<std::int64_t>(wa.h, 1);
    r.x = wa.x;
    r.y = wa.y;
  } else {
    r.w = std::max<std::int64_t>(std::min(scaled(456, s), wa.w), 1);
    r.h = std::max<std::int64_t>(std::min(scaled(166, s), wa.h), 1);
    r.x = wa.x + (wa.w - r.w) / 2;
    r.y = wa.y + wa.h - (scaled(220, s) + r.h);
    // With no work area holding its centre, as after a monitor is unplugged, the saved box is
    // ignored and the default above stands.
    if (saved_free) {
      for (const auto& a : work_areas) {
        if (centre_inside(*saved_free, a)) {
          r = {saved_free->x, saved_free->y, saved_free->w, saved_free->h};
          break;
        }
      }
    }
  }
  r.x = sat32(r.x);
  r.y = sat32(r.y);
  return r;
}

}  // namespace velmora::overlay
