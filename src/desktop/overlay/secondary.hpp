#pragma once
// The secondary windows "agenda" and "sala": declared at build time, hidden at
// start, brought up by the views with `open_window` (restoring the geometry the
// user left them with, else placed below the bar or centred), optionally with a
// panel request that only that window receives as "vt://panel-open".
#include "base/common/json_fwd.hpp"
#include "desktop/overlay/captions.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {
class Shell;
}

namespace velmora::overlay {

// The kinds `open_window` accepts, in order.
inline constexpr const char* kSecondaryKinds[] = {"agenda", "sala"};
// Default size of a kind without saved bounds, logical pixels; none for an unknown kind.
std::optional<std::pair<double, double>> secondary_default_size(std::string_view kind);
// Gap between the bar's bottom edge and a window placed below it, physical pixels.
inline constexpr std::int64_t kBelowBarGap = 8;
// Smallest placed width and height, physical pixels.
inline constexpr std::int64_t kMinPlacedSide = 320;

// A default size in physical pixels: logical size times the scale factor,
// limited to the unsigned 32-bit range and truncated.
std::pair<std::uint32_t, std::uint32_t> wanted_size(std::pair<double, double> logical, double scale);

// Below the bar B (outer frame), kept inside the monitor M; wanted size W x H.
PixelRect place_below_bar(const PixelRect& bar, std::uint32_t width, std::uint32_t height, const PixelRect& monitor);
// Centred on the monitor, then kept inside it.
PixelRect center_on_monitor(std::uint32_t width, std::uint32_t height, const PixelRect& monitor);

// `open_window`: "unknown_window" for a kind other than "agenda" and "sala",
// "window_missing" when that window does not exist. Any thread.
std::expected<void, std::string> open_window(shell::Shell& app, const std::string& kind, const json& params);

}  // namespace velmora::overlay
