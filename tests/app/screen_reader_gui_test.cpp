// The real application as a screen reader's user, and a magnifier, meet it:
// Xvfb with a window manager (frames and title bars as on a desktop), the demo
// back end, every window's page in a real web view, read and driven through the
// accessibility bus. What a window must show stays in sight under the docked
// bar; a radio's action picks it; every field has a name that is read out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "desktop/overlay/click_through.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/windows/dock.hpp"
#include "support/app_under_wm.hpp"
#include "support/atspi.hpp"
#include "support/window_manager.hpp"
#include "support/window_picture.hpp"

using namespace velmora;
using velmora::test::Accessible;
using velmora::test::pump_until;

namespace {

using ScreenRect = std::array<int, 4>;  // x, y, width, height on the screen

bool overlap(const ScreenRect& a, const ScreenRect& b) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

std::string show(const ScreenRect& r) {
  return std::to_string(r[0]) + "," + std::to_string(r[1]) + " " + std::to_string(r[2]) + "x" + std::to_string(r[3]);
}

// The window prefix AT-SPI gives a window of this title ("Calendar — Velmora#0").
bool in_window(const Accessible& a, const std::string& title) { return a.window.starts_with(title + "#"); }

class ScreenReader : public test::AppUnderWindowManagerSuite {
 protected:
  void SetUp() override {
    AppUnderWindowManagerSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!test::atspi_reader_available()) GTEST_SKIP() << "no Python AT-SPI bindings (python3-gi, gir1.2-atspi-2.0)";
    if (!win("main").is_visible()) {
      ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
    }
  }
  void TearDown() override {
    for (const char* label : {"agenda", "settings"})
      if (app_ && win(label).is_visible()) win(label).hide();
  }

  // The tree once `pred` holds for it (the last one read when it never does).
  static std::vector<Accessible> tree_when(const std::function<bool(const std::vector<Accessible>&)>& pred) {
    std::vector<Accessible> tree;
    pump_until(
        [&] {
          tree = test::accessible_tree();
          return pred(tree);
        },
        std::chrono::seconds(60));
    return tree;
  }
  static const Accessible* find(const std::vector<Accessible>& tree, const std::string& title, const std::string& role,
                                const std::string& name) {
    for (const auto& a : tree)
      if (in_window(a, title) && a.role == role && a.name == name) return &a;
    return nullptr;
  }
  static std::string listing(const std::vector<Accessible>& tree) {
    std::string s;
    for (const auto& a : tree)
      s += a.window + " | " + a.role + " | " + a.name + " | " + (a.extents ? show(*a.extents) : "-") + "\n";
    return s;
  }

  static std::string window_title(const char* label) {
    // A reader names a web view's window by its page's title.
    const json t = eval(label, "return document.title");
    return t.is_string() ? t.get<std::string>() : "";
  }

  // What the bar draws, on the screen: the rectangles it reports as its own.
  static std::vector<ScreenRect> bar_rects() {
    std::vector<ScreenRect> out;
    auto pos = win("main").outer_position();
    auto rects = overlay::bar_hit_rects().load();
    const double s = win("main").scale_factor();
    if (!pos || !rects) return out;
    for (const auto& r : *rects)
      out.push_back({pos->first + static_cast<int>(r.x * s), pos->second + static_cast<int>(r.y * s),
                     static_cast<int>(r.w * s), static_cast<int>(r.h * s)});
    return out;
  }

  // Docked to the window and sitting still there: two dock steps leave it where it is.
  static bool docked_to(const std::string& label) {
    if (windows::dock_state(*app_).target != label) return false;
    auto before = win("main").outer_position();
    windows::dock_step(*app_);
    return before && win("main").outer_position() == before;
  }
};

// The agenda and the settings window each take the bar on their top edge; the
// controls and titles of their headers, the agenda's "Happening now" and its
// Join among them, stay clear of everything the bar draws.
TEST_F(ScreenReader, TheDockedBarLeavesTheWindowsHeadersInSight) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> header;  // role, name
  };
  const std::vector<Case> cases = {
      {"agenda",
       {{"radio button", "Week"}, {"radio button", "Day"}, {"landmark", "Happening now"}, {"push button", "Join"}}},
      {"settings", {{"heading", "Settings"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label) == "agenda")
      ASSERT_EQ(eval("main", "await __VELMORA__.invoke('open_window', { kind: 'agenda', params: null }); return true;"),
                true);
    else win(c.label).show();
    ASSERT_TRUE(pump_until([&] { return docked_to(c.label); })) << windows::dock_state(*app_).target.value_or("none");
    // The page names its window once its texts are in (a reader shows that title).
    std::string title;
    auto tree = tree_when([&](const auto& t) {
      title = window_title(c.label);
      return std::all_of(c.header.begin(), c.header.end(),
                         [&](const auto& h) { return find(t, title, h.first, h.second) != nullptr; });
    });
    test::save_picture(test::grab_screen(), home(), std::string("docked-") + c.label);
    const auto bar = bar_rects();
    ASSERT_FALSE(bar.empty());
    for (const auto& [role, name] : c.header) {
      const Accessible* a = find(tree, title, role, name);
      ASSERT_NE(a, nullptr) << role << " " << name << "\n" << listing(tree);
      ASSERT_TRUE(a->extents.has_value()) << name;
      for (const auto& b : bar)
        EXPECT_FALSE(overlap(*a->extents, b)) << name << " at " << show(*a->extents) << " under the bar's " << show(b);
    }
    win(c.label).hide();
  }
}

}  // namespace

// A radio's action, as a screen reader does it, picks that option: the agenda's
// views and the settings window's shortcut mode.
TEST_F(ScreenReader, ARadiosActionPicksIt) {
  ASSERT_EQ(eval("main", "await __VELMORA__.invoke('open_window', { kind: 'agenda', params: null }); return true;"),
            true);
  win("settings").show();
  ASSERT_TRUE(pump_until([] { return win("agenda").is_visible() && win("settings").is_visible(); }));
  // The agenda's views, then the push-to-talk mode of the settings and back.
  const std::vector<std::pair<const char*, std::string>> picks = {{"agenda", "Day"},
                                                                  {"agenda", "Month"},
                                                                  {"agenda", "Week"},
                                                                  {"settings", "Push to talk"},
                                                                  {"settings", "Always on"}};
  auto checked = [&](const std::vector<Accessible>& t, const char* label, const std::string& name) {
    const Accessible* a = find(t, window_title(label), "radio button", name);
    return a && a->has_state("checked");
  };
  for (const auto& [label, name] : picks) {
    auto tree = tree_when([&](const auto& t) { return find(t, window_title(label), "radio button", name) != nullptr; });
    ASSERT_NE(find(tree, window_title(label), "radio button", name), nullptr) << name << "\n" << listing(tree);
    ASSERT_TRUE(test::press_accessible("radio button", name)) << name;
    tree = tree_when([&](const auto& t) { return checked(t, label, name); });
    EXPECT_TRUE(checked(tree, label, name)) << label << ": \"" << name << "\" was not picked by its action";
  }
}

// Every field of the settings window, the server's address, key and session
// among them, has a name a screen reader reads out.
TEST_F(ScreenReader, EveryFieldOfTheSettingsHasAName) {
  win("settings").show();
  ASSERT_TRUE(pump_until([] { return win("settings").is_visible(); }));
  // The server's fields come last: scrolled into sight as a reader's user moves there.
  ASSERT_EQ(wait_for("settings",
                     "const el = document.querySelector('[data-server-url]'); if (!el) return false;"
                     "el.scrollIntoView({ block: 'center' }); return true;",
                     is_true),
            true);
  const std::string title = window_title("settings");
  auto tree = tree_when([&](const auto& t) {
    return std::count_if(t.begin(), t.end(), [&](const Accessible& a) {
             return in_window(a, title) && (a.role == "entry" || a.role == "password text");
           }) >= 3;
  });
  int fields = 0;
  for (const auto& a : tree) {
    if (!in_window(a, title) || (a.role != "entry" && a.role != "password text")) continue;
    ++fields;
    EXPECT_FALSE(a.name.empty()) << a.role << " holding \"" << a.text << "\" has no name";
  }
  EXPECT_GE(fields, 3) << listing(tree);
}
