// The window geometry store with real windows: what a save writes into
// settings.json, and where a restore puts the window.
#include "window_fixture.hpp"

#include "desktop/windows/geometry.hpp"

#include <thread>

using namespace velmora;
using namespace velmora::windows;
using velmora::test::pump_until;

namespace {

// Fixture that reaches the stored "windows" key straight through the settings store, so a test can
// plant a value or read the result without relying on the geometry functions it checks.
class GeometryStore : public test::BarWindows {
 protected:
  // Gives a null json when the store can't be opened or the key is absent, so a comparison fails
  // instead of dereferencing nothing.
  json windows_key() {
    auto st = open_settings_store();
    EXPECT_TRUE(st.has_value());
    return st ? (*st)->get("windows").value_or(json()) : json();
  }
  // Replaces the whole key, so entries saved earlier for other labels are gone afterwards.
  void set_windows_key(json v) {
    auto st = open_settings_store();
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE((*st)->update([&](json& d) { d["windows"] = std::move(v); }));
  }
};

TEST_F(GeometryStore, SaveAddsItsLabelAndKeepsTheOthers) {
  ASSERT_TRUE(open_at("agenda", 300, 200, 700, 500));
  // A value left by an older build that is not an object is replaced.
  set_windows_key(7);
  save_window_geometry(win("agenda"));
  EXPECT_EQ(windows_key(), json::parse(R"({"agenda":{"x":300,"y":200,"w":700,"h":500,"maximized":false}})"));

  // The second save has to merge into the object written by the first one; the agenda entry is
  // checked again below.
  ASSERT_TRUE(open_at("sala", 10, 20, 460, 640));
  save_window_geometry(win("sala"));
  json all = windows_key();
  EXPECT_EQ(all["agenda"]["x"], 300);
  EXPECT_EQ(all["sala"], json::parse(R"({"x":10,"y":20,"w":460,"h":640,"maximized":false})"));
  // The save reached the file.
  JsonStoreFile::close(settings_store_path());
  EXPECT_EQ(load_window_bounds(*app_, "sala"), (Bounds{10, 20, 460, 640, false}));
}

TEST_F(GeometryStore, SaveFromAnotherThreadByLabel) {
  ASSERT_TRUE(open_at("sala", 123, 45, 500, 600));
  bool done = false;
  // The main loop keeps turning while the worker saves and the join comes last, so a save that
  // needs the main thread to read the window isn't blocked by it.
  std::thread t([&] {
    save_window_geometry(*app_, "sala");
    save_window_geometry(*app_, "no-such-window");
    done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done; }, std::chrono::seconds(10)));
  t.join();
  EXPECT_EQ(load_window_bounds(*app_, "sala"), (Bounds{123, 45, 500, 600, false}));
  EXPECT_FALSE(load_window_bounds(*app_, "no-such-window"));
}

TEST_F(GeometryStore, RestoreGoesBackToTheSavedPlace) {
  ASSERT_TRUE(open_at("agenda", 300, 200, 700, 500));
  save_window_geometry(win("agenda"));
  // Moves the window away from the saved place first, otherwise the waits below would pass even if
  // the restore did nothing.
  ASSERT_TRUE(open_at("agenda", 0, 0, 900, 650));
  EXPECT_TRUE(restore_window_geometry(win("agenda")));
  EXPECT_TRUE(wait_size("agenda", 700, 500));
  EXPECT_TRUE(wait_position("agenda", 300, 200));
}

TEST_F(GeometryStore, RestoreFitsIntoTheMonitor) {
  auto mon = window_monitor_rect(win("main"));
  ASSERT_TRUE(mon);
  ASSERT_EQ(*mon, (MonitorRect{0, 0, 1920, 1080}));  // the test display
  struct Case {
    json saved;
    Bounds want;
  };
  // In the first case the width is cut to 1920, which leaves x only 0, and the height rises to
  // 320. In the second, 1800 + 600 passes the right edge, so x becomes 1920 - 600 = 1320, and y
  // becomes 1080 - 400 = 680.
  const Case cases[] = {
      {json::parse(R"({"x":5000,"y":-50,"w":4000,"h":100})"), {0, 0, 1920, 320, false}},
      {json::parse(R"([1800,900,600,400])"), {1320, 680, 600, 400, false}},
  };
  for (const auto& c : cases) {
    set_windows_key(json{{"sala", c.saved}});
    win("sala").show();
    EXPECT_TRUE(restore_window_geometry(win("sala")));
    EXPECT_TRUE(wait_size("sala", c.want.w, c.want.h)) << c.saved;
    EXPECT_TRUE(wait_position("sala", c.want.x, c.want.y)) << c.saved;
  }
}

TEST_F(GeometryStore, NothingToRestore) {
  ASSERT_TRUE(open_at("agenda", 300, 200, 700, 500));
  // The negative width makes the agenda entry unreadable, and "sala" has no entry at all; both
  // must report false.
  set_windows_key(json{{"agenda", {{"x", 1}, {"y", 2}, {"w", -5}, {"h", 4}}}});
  EXPECT_FALSE(restore_window_geometry(win("agenda")));
  EXPECT_FALSE(restore_window_geometry(win("sala")));
  // Gives a wrongly issued move time to arrive before the position is compared.
  settle();
  EXPECT_EQ(position("agenda"), (std::pair{300, 200}));
}

}  // namespace
