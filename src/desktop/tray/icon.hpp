#pragma once
// The tray icon is drawn in code: a ring with a coloured status dot at its
// upper right. The dot's colour tells the tone; the ring is light grey when off
// and white otherwise.
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::tray {

enum class TrayTone : std::uint8_t { off = 0, on = 1, busy = 2, warn = 3, alert = 4 };

// The views' names, compared in full and case-sensitively; anything else is off.
TrayTone tray_tone_from_name(std::string_view name);
std::string_view tray_tone_name(TrayTone tone);

// size × size pixels, 4 bytes each in the order R, G, B, A (straight alpha),
// rows top to bottom, no padding.
struct TrayIconImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The pixel size for a display scale factor: 16, 20, 24 or 32.
std::uint32_t tray_icon_size(double scale);

// Draws the icon for a tone at one of the sizes (8 × 8 samples per pixel).
TrayIconImage draw_tray_icon_at(std::uint32_t size, TrayTone tone);

// Draws the icon for the tone at the size of the display's scale factor.
inline TrayIconImage draw_tray_icon(double scale, TrayTone tone) {
  return draw_tray_icon_at(tray_icon_size(scale), tone);
}

}  // namespace velmora::tray
