// Where the captions layouts and the secondary windows go, in physical pixels.
#include "desktop/overlay/captions.hpp"
#include "desktop/overlay/secondary.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::overlay;

// Names match exactly, including case. "rooms" is another name for "below", and a text that is not
// known, the empty one included, falls back to "island".
TEST(CaptionLayout, ModeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"left", "left"},     {"free", "free"},    {"below", "below"}, {"rooms", "below"},
      {"island", "island"}, {"Below", "island"}, {"", "island"},     {"top", "island"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_caption_mode(in), out) << in;
}

// "below" takes 0.7 of the width up to 960 and a third of the height up to 170, both limits times
// the scale, centred 24 logical pixels above the bottom. On hd, 0.7 x 1920 = 1344 is cut to 960, x
// = (1920 - 960) / 2 = 480 and y = 1080 - 24 - 170 = 886.
TEST(CaptionLayout, PlacesOnTheWorkArea) {
  const PixelRect hd{0, 0, 1920, 1080};
  const PixelRect small{0, 0, 1280, 720};
  const struct {
    const char* mode;
    PixelRect area;
    double scale;
    PixelRect want;
  } cases[] = {
      {"below", hd, 1, {480, 886, 960, 170}},
      {"left", hd, 1, {0, 0, 380, 1080}},
      {"free", hd, 1, {732, 694, 456, 166}},
      // 0.7 of 1280 is below 960; a third of 720 is above 170.
      {"below", small, 1, {192, 526, 896, 170}},
      // A second monitor with a panel on top, scaled 2x.
      {"below", {1920, 40, 3840, 2120}, 2, {1920 + 960, 40 + 2120 - 48 - 340, 1920, 340}},
      {"left", {1920, 40, 3840, 2120}, 2, {1920, 40, 760, 2120}},
      // Half a logical pixel rounds away from zero: 24 x 1.25 = 30, 170 x 1.25 = 212.5 -> 213.
      {"below", hd, 1.25, {360, 1080 - 30 - 213, 1200, 213}},
      // Tiny work areas never give a size below 1.
      {"left", {0, 0, 1, 0}, 1, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caption_layout_rect(c.mode, c.area, c.scale), c.want) << c.mode << " scale " << c.scale;
  }
}

// The centre is tested against half-open ranges. 3590 + 250 = 3840 is the second monitor's right
// edge and counts as outside; -250 + 250 = 0 is the first one's left edge and counts as inside,
// even though half the box is off the screen.
TEST(CaptionLayout, SavedFreeBoxOnlyWhileItsCentreIsOnAMonitor) {
  const PixelRect hd{0, 0, 1920, 1080};
  // The place "free" gets on hd at scale 1 with nothing saved, as in the test above.
  const PixelRect fallback{732, 694, 456, 166};
  const std::vector<PixelRect> two = {hd, {1920, 0, 1920, 1080}};
  const struct {
    const char* what;
    Rect saved;
    std::vector<PixelRect> areas;
    PixelRect want;
  } cases[] = {
      {"on the first monitor", {100, 200, 500, 150}, two, {100, 200, 500, 150}},
      {"on the second monitor", {2000, 100, 500, 150}, two, {2000, 100, 500, 150}},
      {"centre on the right edge is outside", {3590, 0, 500, 100}, two, fallback},
      {"centre on the left edge is inside", {-250, 0, 500, 100}, two, {-250, 0, 500, 100}},
      {"monitor unplugged", {2000, 100, 500, 150}, {hd}, fallback},
      {"work areas unreadable", {100, 200, 500, 150}, {}, fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(caption_layout_rect("free", hd, 1, c.saved, c.areas), c.want) << c.what;
  // Other layouts never use it.
  EXPECT_EQ(caption_layout_rect("below", hd, 1, Rect{100, 200, 500, 150}, two), (PixelRect{480, 886, 960, 170}));
}

// Logical size times scale, held within 32 bits: 460 x 1e10 stops at 4294967295 and a negative
// scale gives 0. Converting such doubles without the limits would be undefined.
TEST(SecondaryPlacement, WantedSizeFollowsTheScale) {
  EXPECT_EQ(wanted_size({980, 680}, 1), (std::pair<std::uint32_t, std::uint32_t>{980, 680}));
  EXPECT_EQ(wanted_size({980, 680}, 2), (std::pair<std::uint32_t, std::uint32_t>{1960, 1360}));
  EXPECT_EQ(wanted_size({460, 640}, 1.5), (std::pair<std::uint32_t, std::uint32_t>{690, 960}));
  EXPECT_EQ(wanted_size({460, 640}, 1e10), (std::pair<std::uint32_t, std::uint32_t>{4294967295u, 4294967295u}));
  EXPECT_EQ(wanted_size({460, 640}, -1), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  // Kinds are case-sensitive, and "settings" has no default size because it is not opened as a
  // secondary window.
  EXPECT_FALSE(secondary_default_size("Agenda").has_value());
  EXPECT_FALSE(secondary_default_size("settings").has_value());
}

// The window is centred under the bar with a gap of 8, then pushed back inside the monitor. The
// centred bar's middle is 865 + 95 = 960, so x = 960 - 490 = 470 and y = 8 + 101 + 8 = 117. At the
// right edge, 1825 - 490 = 1335 is pulled back to 1920 - 980 = 940. For the small window, x 910
// comes from the asked width, 960 - 50, and not from 320.
TEST(SecondaryPlacement, BelowTheBarInsideTheMonitor) {
  const PixelRect hd{0, 0, 1920, 1080};
  const struct {
    const char* what;
    PixelRect bar;
    std::uint32_t w, h;
    PixelRect monitor;
    PixelRect want;
  } cases[] = {
      {"agenda under a centred bar", {865, 8, 190, 101}, 980, 680, hd, {470, 117, 980, 680}},
      {"scale 2 asks for more than the monitor", {865, 8, 190, 101}, 1960, 1360, hd, {0, 0, 1920, 1080}},
      {"bar at the right edge", {1730, 8, 190, 101}, 980, 680, hd, {940, 117, 980, 680}},
      {"bar at the bottom", {865, 970, 190, 101}, 460, 640, hd, {730, 440, 460, 640}},
      {"bar left of the monitor", {-500, 8, 190, 101}, 460, 640, hd, {0, 117, 460, 640}},
      {"small window grows to 320", {865, 8, 190, 101}, 100, 100, hd, {910, 117, 320, 320}},
      {"second monitor", {2785, 8, 190, 101}, 980, 680, {1920, 0, 1920, 1080}, {2390, 117, 980, 680}},
  };
  for (const auto& c : cases) EXPECT_EQ(place_below_bar(c.bar, c.w, c.h, c.monitor), c.want) << c.what;
}

// Half of the free space goes on either side: (1920 - 460) / 2 = 730, plus the monitor's own
// origin on a second one. The size is cut to the monitor, but the minimum of 320 wins over that,
// so on 300 x 200 the window sticks out from the origin.
TEST(SecondaryPlacement, CentredWithoutABar) {
  const struct {
    const char* what;
    std::uint32_t w, h;
    PixelRect monitor;
    PixelRect want;
  } cases[] = {
      {"sala", 460, 640, {0, 0, 1920, 1080}, {730, 220, 460, 640}},
      {"larger than the monitor", 2000, 1200, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {"second monitor", 980, 680, {1920, 0, 1920, 1080}, {2390, 200, 980, 680}},
      {"monitor smaller than 320", 460, 640, {0, 0, 300, 200}, {0, 0, 320, 320}},
  };
  for (const auto& c : cases) EXPECT_EQ(center_on_monitor(c.w, c.h, c.monitor), c.want) << c.what;
}
