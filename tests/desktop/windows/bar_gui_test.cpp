// The bar window placed at its anchor or free point, resized by the views,
// moved back by reset_bar_position, and its user point stored in the settings.
#include "window_fixture.hpp"

#include "base/common/json.hpp"
#include "desktop/windows/bar.hpp"
#include "desktop/windows/dock.hpp"
#include "desktop/windows/geometry.hpp"
#include "storage/settings/store.hpp"
#include "support/eventually.hpp"
#include "support/lock_holder.hpp"

#include <gtk/gtk.h>

using namespace velmora;
using namespace velmora::windows;

namespace {

class Bar : public test::BarWindows {
 protected:
  // The size the window was last asked to take (the bar is not resizable by
  // the user, so the shell sets it as the window's size request).
  std::pair<int, int> requested_size() {
    int w = 0, h = 0;
    gtk_widget_get_size_request(GTK_WIDGET(win("main").gtk_window()), &w, &h);
    return {w, h};
  }
  void user_moved_bar_to(int x, int y) {
    (void)win("main").set_position(x, y);
    ASSERT_TRUE(wait_position("main", x, y));
    auto bm = app_->try_state<app::BarMove>();
    std::lock_guard lock(bm->mu);
    bm->time_ms = app::steady_now_ms();
    bm->x = x;
    bm->y = y;
    bm->width = static_cast<std::uint32_t>(size("main").first);
  }
  bool bar_move_set() {
    auto bm = app_->try_state<app::BarMove>();
    std::lock_guard lock(bm->mu);
    return bm->time_ms.has_value();
  }
  std::optional<std::pair<int, int>> last_noted_target() {
    auto& m = app::last_program_move();
    std::lock_guard lock(m.mu);
    return m.position;
  }
};

TEST_F(Bar, TheTestScreen) {
  auto mon = primary_monitor();
  ASSERT_TRUE(mon);
  EXPECT_EQ(mon->rect, (MonitorRect{0, 0, 1920, 1080}));
  EXPECT_EQ(mon->scale, 1.0);
}

TEST_F(Bar, PlacedWhereTheSettingsSay) {
  // The bar is 250 x 120 here.
  struct Case {
    const char* what;
    std::string anchor;
    std::optional<Point> position, point;
    std::pair<int, int> want;
  };
  const Case cases[] = {
      {"top-center", "top-center", std::nullopt, std::nullopt, {835, 8}},
      {"top-right", "top-right", std::nullopt, std::nullopt, {1662, 8}},
      {"free at its top-centre point", "free", Point{1, 1}, Point{700, 300}, {575, 300}},
      {"free with only its corner", "free", Point{100, 200}, std::nullopt, {100, 200}},
      {"free without a place: as top-center", "free", std::nullopt, std::nullopt, {835, 8}},
      {"a saved point off every screen comes back", "free", std::nullopt, Point{5000, -400}, {1920 + 32 - 250, -32}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.barAnchor = c.anchor;
    s.barPosition = c.position;
    s.barPoint = c.point;
    place_bar(*app_, s);
    EXPECT_TRUE(wait_position("main", c.want.first, c.want.second))
        << c.what << ": at " << position("main").first << "," << position("main").second;
    EXPECT_EQ(last_noted_target(), c.want) << c.what;
  }
}

TEST_F(Bar, PlacedFromAnotherThread) {
  Settings s;
  s.barAnchor = "top-right";
  std::atomic<bool> done{false};
  std::thread t([&] {
    place_bar(*app_, s);
    done = true;
  });
  EXPECT_TRUE(test::pump_until([&] { return done.load(); }, std::chrono::seconds(10)));
  t.join();
  EXPECT_TRUE(wait_position("main", 1662, 8));
}

TEST_F(Bar, ASettingsPatchThatChoosesAnAnchorPlacesTheBarUnlessDocked) {
  follow_bar_anchor(*app_);
  ASSERT_TRUE(save_settings_patch(*app_, json{{"barAnchor", "top-right"}}).has_value());
  EXPECT_TRUE(wait_position("main", 1662, 8));
  // Docked to another window, the bar stays where the dock holds it.
  app::bar_docked().store(true);
  ASSERT_TRUE(save_settings_patch(*app_, json{{"barAnchor", "top-center"}}).has_value());
  settle();
  EXPECT_EQ(position("main"), (std::pair{1662, 8}));
  app::bar_docked().store(false);
  ASSERT_TRUE(save_settings_patch(*app_, json{{"barAnchor", "top-center"}}).has_value());
  EXPECT_TRUE(wait_position("main", 835, 8));
}

TEST_F(Bar, SizeIsClamped) {
  struct Case {
    double w, h;
    std::pair<int, int> want;
  };
  const Case cases[] = {{300, 50, {300, 101}}, {100, 150, {190, 150}}, {5000, 2000, {1200, 900}}};
  for (const auto& c : cases) {
    set_bar_size(*app_, c.w, c.h);
    EXPECT_EQ(requested_size(), c.want) << c.w << "x" << c.h;
  }
}

TEST_F(Bar, AnchoredBarStaysCentredWhenResized) {
  place_bar(*app_, Settings{});
  ASSERT_TRUE(wait_position("main", 835, 8)) << position("main").first << "," << position("main").second;
  set_bar_size(*app_, 400, 150);
  EXPECT_TRUE(wait_size("main", 400, 150));
  EXPECT_TRUE(wait_position("main", 760, 8));
}

TEST_F(Bar, FreeBarKeepsItsTopCentreWhenResized) {
  (void)win("main").set_size(300, 120);
  ASSERT_TRUE(wait_size("main", 300, 120));
  Settings s;
  s.barAnchor = "free";
  s.barPoint = Point{650, 200};
  store(s);
  place_bar(*app_, s);
  ASSERT_TRUE(wait_position("main", 500, 200));
  app_->clear_events();
  set_bar_size(*app_, 400, 120);
  EXPECT_TRUE(wait_size("main", 400, 120));
  EXPECT_TRUE(wait_position("main", 450, 200));
  // No user move was pending: nothing stored, nothing announced.
  EXPECT_EQ(stored(), s);
  EXPECT_TRUE(app_->payloads("vt://settings").empty());
}

TEST_F(Bar, ResizeRightAfterADragStoresThePointOnce) {
  Settings s;
  s.barAnchor = "free";
  s.barPosition = Point{40, 40};
  s.barPoint = Point{165, 40};
  store(s);
  user_moved_bar_to(300, 400);  // a drag whose last position was not stored yet
  app_->clear_events();
  set_bar_size(*app_, 250, 140);
  Settings after = stored();
  EXPECT_EQ(after.barPosition, (Point{300, 400}));
  EXPECT_EQ(after.barPoint, (Point{425, 400}));
  EXPECT_EQ(after.barAnchor, "free");
  auto events = app_->payloads("vt://settings");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["barPoint"], ojson::parse("[425,400]"));
  EXPECT_TRUE(wait_position("main", 300, 400));

  set_bar_size(*app_, 250, 140);
  EXPECT_EQ(app_->payloads("vt://settings").size(), 1u);
  EXPECT_EQ(stored(), after);
}

TEST_F(Bar, ResizeWithoutABarWindowTouchesNothing) {
  Settings s;
  s.barAnchor = "free";
  s.barPoint = Point{1, 2};
  store(s);
  user_moved_bar_to(300, 400);
  win("main").destroy();
  ASSERT_TRUE(test::pump_until([&] { return app_->window("main") == nullptr; }, std::chrono::seconds(10)));
  app_->clear_events();
  set_bar_size(*app_, 500, 500);
  EXPECT_EQ(stored(), s);
  EXPECT_TRUE(app_->payloads("vt://settings").empty());
}

TEST_F(Bar, ResetGoesBackToTheTopCentre) {
  Settings s;
  s.barAnchor = "free";
  s.barPosition = Point{10, 500};
  s.barPoint = Point{135, 500};
  store(s);
  user_moved_bar_to(10, 500);
  app_->clear_events();
  ASSERT_TRUE(reset_bar_position(*app_).has_value());
  Settings after = stored();
  EXPECT_EQ(after.barAnchor, "top-center");
  EXPECT_FALSE(after.barPosition);
  EXPECT_FALSE(after.barPoint);
  EXPECT_FALSE(bar_move_set());
  EXPECT_EQ(app_->payloads("vt://settings").size(), 1u);
  EXPECT_TRUE(wait_position("main", 835, 8));
}

TEST_F(Bar, UserPointIsAnnouncedOnlyWhenTheBarBecomesFree) {
  struct Step {
    int x, y;
    std::size_t events_after;
  };
  // Anchored at first: the first drag switches to "free" and is announced; later
  // points are stored quietly; an unchanged point is not even written.
  const Step steps[] = {{100, 200, 1}, {150, 250, 1}, {150, 250, 1}};
  for (const auto& st : steps) {
    save_bar_point(*app_, st.x, st.y, st.x + 125, st.y);
    Settings s = stored();
    EXPECT_EQ(s.barAnchor, "free");
    EXPECT_EQ(s.barPosition, (Point{st.x, st.y}));
    EXPECT_EQ(s.barPoint, (Point{st.x + 125, st.y}));
    EXPECT_EQ(app_->payloads("vt://settings").size(), st.events_after);
  }
}

// A user's drag while another process holds settings.json's lock and is
// stopped: the main thread goes on at once (the window keeps answering), and
// the newest point is stored once the lock is free; an older one never lands
// after it.
TEST_F(Bar, UserPointWaitsForABusyLockOffTheMainThread) {
  test::StoppedLockHolder holder(settings_store_path().string() + ".lock");
  ASSERT_TRUE(holder.locked());
  save_bar_point(*app_, 100, 200, 225, 200);
  save_bar_point(*app_, 300, 400, 425, 400);
  EXPECT_FALSE(stored().barPosition);
  holder.end();
  ASSERT_TRUE(test::eventually([&] { return stored().barPosition == Point{300, 400}; })) << stored().barAnchor;
  EXPECT_EQ(stored().barPoint, (Point{425, 400}));
  EXPECT_EQ(stored().barAnchor, "free");
}

}  // namespace
