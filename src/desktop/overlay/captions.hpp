#pragma once
// The captions window "captions": live captions in a strip along the bottom of
// the bar's monitor ("below"), a column along its left edge ("left"), or a box
// the user moves and resizes ("free", remembered as the setting captionFree).
// In "island" the captions live inside the bar and the window does not exist.
#include "storage/settings/settings.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {
class Shell;
}

namespace velmora::overlay {

// "rooms" is laid out as "below"; any text but "left", "free" and "below" as "island".
std::string normalize_caption_mode(std::string_view mode);

// A rectangle in physical pixels.
struct PixelRect {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

// Where a non-island layout puts the window on a work area (physical pixels)
// of a monitor with this scale factor. For "free", a saved box whose centre
// lies in one of `work_areas` is used as it is.
PixelRect caption_layout_rect(std::string_view mode, const PixelRect& work_area, double scale,
                              const std::optional<Rect>& saved_free = std::nullopt,
                              const std::vector<PixelRect>& work_areas = {});

// Smallest "free" window, logical pixels.
inline constexpr double kFreeMinWidth = 336, kFreeMinHeight = 112;

// Applies a layout: creates, places and shows "captions", or destroys it for
// "island" and while the phase is a sign-in phase (signed out, first-run
// set-up). Errors: "no_bar", "no_monitor", "captions window: {}". Any thread
// (off the main thread it waits for the main loop).
std::expected<void, std::string> set_caption_layout(shell::Shell& app, std::string_view mode);

// Lays out the stored caption mode when it wants a captions window and there is
// none (a sign-out took it down); failures are logged. Any thread.
void restore_caption_window(shell::Shell& app);

// Body of thread "captions-free": 700 ms after the captions window moved, when
// no newer move came (`generation` is still app::captions_move_generation()),
// stores its outer bounds as captionFree while captionMode is "free".
void save_captions_free_bounds(shell::Shell& app, std::uint64_t generation);

// The work areas of every monitor, physical pixels; none when they cannot be read.
// Main thread.
std::optional<std::vector<PixelRect>> all_work_areas();

}  // namespace velmora::overlay
