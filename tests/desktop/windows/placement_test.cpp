// The pure placement rules of the bar: anchors, keeping the top-centre on a
// resize, the size clamp, and where a docked bar stands.
#include <gtest/gtest.h>

#include "desktop/windows/bar.hpp"
#include "desktop/windows/dock.hpp"

#include <cmath>

using namespace velmora::windows;

namespace {

// The width is given before scaling and the result is in monitor pixels, so both the width and the
// gap of 8 are multiplied by the scale. Any anchor other than "top-right" in the table ends up
// centred.
TEST(AnchorPosition, Table) {
  struct Case {
    const char* anchor;
    MonitorRect monitor;
    double scale, width;
    std::pair<int, int> want;
  };
  // For the first row, 1920 - 190 - 8 = 1722. At scale 2 the bar is 380 wide and the gap 16, so y
  // is 100 + 16 = 116. For the width of 301, -201 / 2 gives -100, where rounding down would give
  // -101.
  const Case cases[] = {
      {"top-right", {0, 0, 1920, 1080}, 1, 190, {1722, 8}},
      {"top-center", {0, 0, 1920, 1080}, 1, 190, {865, 8}},
      {"anything else", {0, 0, 1920, 1080}, 1, 190, {865, 8}},
      {"top-center", {1920, 100, 2560, 1440}, 2, 190, {1920 + (2560 - 380) / 2, 116}},
      {"top-right", {1920, 100, 2560, 1440}, 2, 190, {1920 + 2560 - 380 - 16, 116}},
      {"top-center", {0, 0, 1000, 800}, 1.5, 191, {(1000 - 286) / 2, 12}},  // 286.5 and 12 truncated
      {"top-center", {0, 0, 100, 100}, 1, 301, {-100, 8}},                  // odd difference rounds toward zero
      {"top-center", {0, 0, 1920, 1080}, 1, std::nan(""), {960, 8}},        // not a number counts as 0
  };
  for (const auto& c : cases) EXPECT_EQ(anchor_position(c.anchor, c.monitor, c.scale, c.width), c.want) << c.anchor;
}

// The pin is the middle of the bar's top edge, so a resize moves x by half the change in width and
// leaves y alone unless the clamp steps in.
TEST(IslandPosition, KeepsTheTopCentreInsideTheWorkArea) {
  const MonitorInfo full_hd{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1};
  // The work area starts 40 below the monitor's top, so this case tells whether the clamp uses the
  // work area or the whole monitor.
  const MonitorInfo panel{{0, 0, 1920, 1080}, {0, 40, 1920, 1000}, 2};  // margin 64 at scale 2
  struct Case {
    const char* what;
    int pin_x, pin_y;
    std::uint32_t w, h;
    std::optional<MonitorInfo> mon;
    std::pair<int, int> want;
  };
  // At scale 1 the margin is 32, so x may run from -32 to 1920 + 32 - w. Pin 10 with width 200
  // gives -90, which is raised to -32. For width 2000 the upper limit, -48, falls below the lower
  // one; the lower one wins, which keeps the left edge in reach. The same holds for y with height
  // 1200.
  const Case cases[] = {
      {"resized free bar keeps its centre", 650, 200, 400, 120, full_hd, {450, 200}},
      {"odd width halves down", 650, 200, 401, 120, full_hd, {450, 200}},
      {"may stand out by the margin on the left", 10, 0, 200, 120, full_hd, {-32, 0}},
      {"and on the right", 1950, 500, 200, 120, full_hd, {1920 + 32 - 200, 500}},
      {"and at the bottom", 500, 1100, 200, 120, full_hd, {400, 1080 + 32 - 120}},
      {"top of a work area below a panel", 500, -100, 200, 120, panel, {400, 40 - 64}},
      {"wider than the work area and margins", 960, 10, 2000, 120, full_hd, {-32, 10}},
      {"taller than the work area and margins", 960, 10, 200, 1200, full_hd, {860, -32}},
      {"no monitor at all: no clamping", -5000, -7000, 200, 120, std::nullopt, {-5100, -7000}},
  };
  for (const auto& c : cases) EXPECT_EQ(island_position(c.pin_x, c.pin_y, c.w, c.h, c.mon), c.want) << c.what;
}

// Width is held to 190..1200 and height to 101..900, each on its own. Fractions inside the range
// pass through unrounded, and negative sizes end at the minimum.
TEST(BarSize, Clamped) {
  struct Case {
    double w, h;
    std::pair<double, double> want;
  };
  const Case cases[] = {
      {100, 50, {190, 101}},  {5000, 2000, {1200, 900}}, {2000, 2000, {1200, 900}}, {300.5, 150.25, {300.5, 150.25}},
      {-10, -10, {190, 101}},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_bar_size(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// Builds a window that counts as a dock candidate when its label is known. Setting inner_y equal
// to y means it has no title area.
WindowInfo usable(const char* label, int x = 400, int y = 300, unsigned w = 800, unsigned h = 600) {
  WindowInfo i;
  i.label = label;
  i.x = x, i.y = y, i.w = w, i.h = h, i.inner_y = y;
  i.visible = true;
  return i;
}

TEST(DockDecision, Table) {
  // Only the label is set, so this stands for a window that exists but isn't shown.
  WindowInfo hidden;
  hidden.label = "meeting";
  WindowInfo minimized = usable("meeting");
  minimized.minimized = true;
  WindowInfo empty = usable("agenda", 0, 0, 0, 600);
  using L = std::vector<std::string>;
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    std::vector<WindowInfo> infos;
    L released;
    DockValue want;
    L want_released;
  };
  // The second value names the best usable window even when the bar was released from it, and the
  // target is the best one not released. The flag is true only where a usable window exists but
  // was released. A released label is kept while its window stays usable and dropped otherwise, so
  // a window opened again can attract the bar anew.
  const Case cases[] = {
      {"nothing open", {}, {}, {}, {}},
      {"one window", {usable("sala")}, {}, {"sala", "sala", false}, {}},
      {"best priority wins", {usable("meeting"), usable("agenda")}, {}, {"meeting", "meeting", false}, {}},
      {"released from the best: the next one",
       {usable("meeting"), usable("agenda")},
       {"meeting"},
       {"agenda", "meeting", false},
       {"meeting"}},
      {"released from the only one", {usable("meeting")}, {"meeting"}, {O{}, "meeting", true}, {"meeting"}},
      {"released window gone: forgotten",
       {hidden, usable("settings")},
       {"meeting"},
       {"settings", "settings", false},
       {}},
      {"minimized and empty windows are not usable", {minimized, empty}, {"meeting", "agenda"}, {}, {}},
      {"unknown labels are not candidates", {usable("captions")}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto d = decide_dock(c.infos, c.released);
    EXPECT_EQ(d.value, c.want) << c.what;
    EXPECT_EQ(d.released_labels, c.want_released) << c.what;
    // The index must be present exactly when a target is named, so a caller can rely on either.
    EXPECT_EQ(d.target_index.has_value(), c.want.target.has_value()) << c.what;
  }
}

TEST(DockedPosition, Table) {
  // The title area's height is the distance from the outer top to inner_y.
  auto with_title = [](WindowInfo i, int title) {
    i.inner_y = i.y + title;
    return i;
  };
  WindowInfo maximized = usable("agenda", 400, 300);
  maximized.maximized = true;
  WindowInfo fullscreen = usable("agenda", 400, 300);
  fullscreen.fullscreen = true;
  struct Case {
    const char* what;
    WindowInfo target;
    std::int32_t m;
    std::optional<std::int32_t> wa_top;
    std::uint32_t bw, bh;
    std::pair<int, int> want;
  };
  // x centres the bar on the target: 400 + (800 - 190) / 2 = 705. Above the target, y is 300 -
  // (101 - 32) - 2 = 229. The top may go no higher than 32 above the work area, so at y 30 the
  // result of -41 is refused and the bar goes inside. The card of height 220 at y 120 still goes
  // above, but its -70 is held at -32. For the target 101 wide, -89 / 2 truncates to -44, hence
  // 356.
  const Case cases[] = {
      {"above the agenda", usable("agenda", 400, 300), 32, 0, 190, 101, {705, 229}},
      {"still room above at y 60", usable("agenda", 400, 60), 32, 0, 190, 101, {705, -11}},
      {"inside the title area at y 30", with_title(usable("agenda", 400, 30), 37), 32, 0, 190, 101, {705, -2}},
      {"inside, title area taller than the bar", with_title(usable("agenda", 400, 30), 47), 32, 0, 190, 101, {705, 3}},
      {"inside without a title area", usable("agenda", 400, 30), 32, 0, 190, 101, {705, 0}},
      {"below a panel: the work area's top counts",
       with_title(usable("agenda", 400, 10), 47),
       32,
       20,
       190,
       101,
       {705, 20 - 32 + 0}},
      {"no work area known: always room", usable("agenda", 400, 5), 32, std::nullopt, 190, 101, {705, 5 - 69 - 2}},
      {"never above the meeting window", with_title(usable("meeting", 400, 300), 37), 32, 0, 190, 101, {705, 268}},
      {"nor a maximized window", maximized, 32, 0, 190, 101, {705, 270}},
      {"nor a fullscreen one", fullscreen, 32, 0, 190, 101, {705, 270}},
      {"scale 2", usable("agenda", 400, 600), 64, 0, 380, 202, {400 + 210, 600 - (64 + 74) - 2}},
      {"a card under the island: all of it above", usable("agenda", 400, 300), 32, 0, 250, 220, {675, 300 - 188 - 2}},
      {"too little room for the card: as high as the screen lets it",
       usable("agenda", 400, 120),
       32,
       0,
       250,
       220,
       {675, -32}},
      {"bar wider than the target", usable("agenda", 400, 300, 101), 32, 0, 190, 101, {356, 229}},
  };
  for (const auto& c : cases) EXPECT_EQ(docked_position(c.target, c.m, c.wa_top, c.bw, c.bh), c.want) << c.what;
}

}  // namespace
