/*
 * Draws the status picture by sampling two shapes and averaging their colours, with helpers that
 * map tones to names and colours and display scales to pixel sizes. Nothing is kept between calls,
 * so the same size and tone give the same pixels.
 */
#include "desktop/tray/icon.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::tray {

namespace {

// The dot's three channels and one grey level for the ring. They are 32 bits wide so that weighted
// sums, at most 64 * 255 = 16320, fit.
struct Colours {
  std::uint32_t r, g, b, grey;
};

Colours colours(TrayTone tone) {
  switch (tone) {
    case TrayTone::on: return {118, 185, 0, 255};
    case TrayTone::busy: return {10, 132, 255, 255};
    case TrayTone::warn: return {255, 168, 20, 255};
    case TrayTone::alert: return {255, 69, 58, 255};
    case TrayTone::off: break;
  }
  return {122, 122, 122, 180};
}

}  // namespace

TrayTone tray_tone_from_name(std::string_view name) {
  if (name == "on") return TrayTone::on;
  if (name == "busy") return TrayTone::busy;
  if (name == "warn") return TrayTone::warn;
  if (name == "alert") return TrayTone::alert;
  return TrayTone::off;
}

std::string_view tray_tone_name(TrayTone tone) {
  switch (tone) {
    case TrayTone::on: return "on";
    case TrayTone::busy: return "busy";
    case TrayTone::warn: return "warn";
    case TrayTone::alert: return "alert";
    case TrayTone::off: break;
  }
  return "off";
}

// Rounds to whole pixels, then picks a step: 1.25 gives 20 and stays 20, while 1.1 gives 18 and
// also becomes 20.
std::uint32_t tray_icon_size(double scale) {
  double n = std::round(scale * 16.0);  // halves away from zero
  std::uint64_t px = 0;
  // NaN and out-of-range values are settled before the cast, which would be undefined for them;
  // NaN and negative scales end up at 16.
  if (std::isnan(n) || n <= 0) px = 0;
  else if (n >= 4294967295.0) px = 4294967295u;
  else px = static_cast<std::uint64_t>(n);
  if (px < 18) return 16;
  if (px < 22) return 20;
  if (px < 28) return 24;
  return 32;
}

TrayIconImage draw_tray_icon_at(std::uint32_t size, TrayTone tone) {
  TrayIconImage img;
  img.width = img.height = size;
  img.pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  if (size == 0) return img;
  const Colours c = colours(tone);
  // Design units: an 85-unit square whose top-left corner is (7, 9); single
  // precision throughout so every size samples the same shape.
  const float s = 85.0f / static_cast<float>(size);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint32_t a = 0, b = 0;
      for (int i = 0; i < 8; ++i) {
        // Samples sit at the centres of an 8 × 8 grid: at size 16 the first one lies 0.0625 pixel
        // in, at v = 0.0625 * 5.3125 + 9, about 9.33.
        const float v = ((static_cast<float>(i) + 0.5f) * 0.125f + static_cast<float>(y)) * s + 9.0f;
        for (int j = 0; j < 8; ++j) {
          const float u = ((static_cast<float>(j) + 0.5f) * 0.125f + static_cast<float>(x)) * s + 7.0f;
          const float du = u - 74.0f, dv = v - 26.0f;
          const float d1 = std::sqrt(du * du + dv * dv);
          if (d1 <= 13.5f) {
            ++a;
            continue;
          }
          // The ring covers distances 19.5 to 34.5 from its centre. A sample counts for dot or
          // ring, never both, so n is at most 64.
          const float eu = u - 44.0f, ev = v - 56.0f;
          const float d2 = std::sqrt(eu * eu + ev * ev);
          // The gap keeps a transparent margin between dot and ring.
          if (std::fabs(d2 - 27.0f) <= 7.5f && d1 > 20.0f) ++b;
        }
      }
      const std::uint32_t n = a + b;
      // Uncovered pixels keep their zero bytes, and the divisions below never see n = 0.
      if (n == 0) continue;
      auto* p = &img.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      // Colour is averaged over covered samples only, as straight alpha needs: with a = 32 and b =
      // 0 the dot's colour stays full and alpha becomes 127.
      p[0] = static_cast<std::uint8_t>((a * c.r + b * c.grey) / n);
      p[1] = static_cast<std::uint8_t>((a * c.g + b * c.grey) / n);
      p[2] = static_cast<std::uint8_t>((a * c.b + b * c.grey) / n);
      p[3] = static_cast<std::uint8_t>((n * 255) / 64);
    }
  }
  return img;
}

}  // namespace velmora::tray
