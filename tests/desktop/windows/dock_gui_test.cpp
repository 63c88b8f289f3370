// Docking the bar to the content windows with real windows: where it sits, which
// window wins, releasing and re-docking, and what happens when the window goes.
#include "window_fixture.hpp"

#include "desktop/windows/bar.hpp"
#include "desktop/windows/dock.hpp"

using namespace velmora;
using namespace velmora::windows;

namespace {

// The bar is 250 x 120 (margin 32, content 56 at scale 1, all of it above a
// window it docks to where there is room); the test screen has
// no window manager, so windows have no title area.
class Dock : public test::BarWindows {
 protected:
  DockValue value(std::optional<std::string> target, std::optional<std::string> candidate, bool released) {
    return {std::move(target), std::move(candidate), released};
  }
  std::vector<ojson> dock_events() { return app_->payloads("vt://dock"); }
  bool bar_at(int x, int y) {
    return wait_position("main", x, y) || (ADD_FAILURE() << "bar at " << position("main").first << ","
                                                         << position("main").second << ", expected " << x << "," << y,
                                           false);
  }
};

TEST_F(Dock, SitsAboveTheAgendaAndAnnouncesOnlyChanges) {
  ASSERT_TRUE(open_at("agenda", 400, 300, 800, 600));
  dock_step(*app_);
  EXPECT_TRUE(bar_at(400 + (800 - 250) / 2, 300 - (32 + 56) - 2));
  EXPECT_TRUE(app::bar_docked().load());
  EXPECT_EQ(dock_state(*app_), value("agenda", "agenda", false));
  dock_step(*app_);
  auto events = dock_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"target":"agenda","candidate":"agenda","released":false})");
}

TEST_F(Dock, MeetingWinsAndReleasingItMovesToTheAgenda) {
  ASSERT_TRUE(open_at("agenda", 400, 300, 800, 600));
  ASSERT_TRUE(open_at("meeting", 100, 200, 900, 700));
  dock_step(*app_);
  // Never above the meeting window: inside its top edge, 2 pixels below it.
  EXPECT_TRUE(bar_at(100 + (900 - 250) / 2, 200 - 32 + 2));
  EXPECT_EQ(dock_state(*app_), value("meeting", "meeting", false));

  app_->clear_events();
  EXPECT_EQ(undock_bar(*app_), value(std::nullopt, "meeting", true));
  EXPECT_FALSE(app::bar_docked().load());
  ASSERT_EQ(dock_events().size(), 1u);
  EXPECT_EQ(dock_events()[0].dump(), R"({"target":null,"candidate":"meeting","released":true})");

  dock_step(*app_);
  EXPECT_TRUE(bar_at(675, 210));
  EXPECT_EQ(dock_state(*app_), value("agenda", "meeting", false));
}

TEST_F(Dock, ReleasedBarStaysFreeUntilRedockOrTheWindowReturns) {
  ASSERT_TRUE(open_at("meeting", 100, 200, 900, 700));
  dock_step(*app_);
  ASSERT_TRUE(bar_at(425, 170));
  (void)undock_bar(*app_);
  // The user drags the released bar away; steps leave it there.
  (void)win("main").set_position(50, 600);
  ASSERT_TRUE(wait_position("main", 50, 600));
  dock_step(*app_);
  settle();
  EXPECT_EQ(position("main"), (std::pair{50, 600}));
  EXPECT_EQ(dock_state(*app_), value(std::nullopt, "meeting", true));

  redock_bar(*app_);
  EXPECT_TRUE(bar_at(425, 170));
  EXPECT_EQ(dock_state(*app_), value("meeting", "meeting", false));

  // A release is forgotten once its window is no longer usable.
  (void)undock_bar(*app_);
  win("meeting").hide();
  dock_step(*app_);
  EXPECT_EQ(dock_state(*app_), value(std::nullopt, std::nullopt, false));
  ASSERT_TRUE(open_at("meeting", 100, 200, 900, 700));
  dock_step(*app_);
  EXPECT_EQ(dock_state(*app_), value("meeting", "meeting", false));
}

TEST_F(Dock, LeavingAWindow) {
  // The meeting window sends the bar back to its own place; the others leave it
  // where it stood and make that its free point.
  ASSERT_TRUE(open_at("meeting", 100, 200, 900, 700));
  dock_step(*app_);
  ASSERT_TRUE(bar_at(425, 170));
  win("meeting").hide();
  dock_step(*app_);
  EXPECT_FALSE(app::bar_docked().load());
  EXPECT_TRUE(bar_at(835, 8));  // top-center
  EXPECT_EQ(stored().barAnchor, "top-center");

  ASSERT_TRUE(open_at("agenda", 400, 300, 800, 600));
  dock_step(*app_);
  ASSERT_TRUE(bar_at(675, 210));
  app_->clear_events();
  win("agenda").hide();
  dock_step(*app_);
  EXPECT_FALSE(app::bar_docked().load());
  settle();
  EXPECT_EQ(position("main"), (std::pair{675, 210}));
  Settings s = stored();
  EXPECT_EQ(s.barAnchor, "free");
  EXPECT_EQ(s.barPosition, (Point{675, 210}));
  EXPECT_EQ(s.barPoint, (Point{675 + 125, 210}));
  EXPECT_EQ(app_->payloads("vt://settings").size(), 1u);
  EXPECT_EQ(dock_events().size(), 1u);
}

TEST_F(Dock, FollowsTheTargetBeyondOnePixel) {
  ASSERT_TRUE(open_at("agenda", 400, 300, 800, 600));
  dock_step(*app_);
  ASSERT_TRUE(bar_at(675, 210));
  ASSERT_TRUE(open_at("agenda", 401, 301, 800, 600));
  dock_step(*app_);
  settle();
  EXPECT_EQ(position("main"), (std::pair{675, 210}));
  ASSERT_TRUE(open_at("agenda", 402, 300, 800, 600));
  dock_step(*app_);
  EXPECT_TRUE(bar_at(677, 210));
}

TEST_F(Dock, ResizeWhileDockedDocksAgain) {
  Settings s;
  s.barAnchor = "free";
  s.barPoint = Point{100, 600};
  store(s);
  ASSERT_TRUE(open_at("agenda", 400, 300, 800, 600));
  dock_step(*app_);
  ASSERT_TRUE(bar_at(675, 210));
  set_bar_size(*app_, 300, 150);
  EXPECT_TRUE(wait_size("main", 300, 150));
  // Taller by 30 pixels: all of it still above the window.
  EXPECT_TRUE(bar_at(400 + (800 - 300) / 2, 300 - (32 + 86) - 2));
  EXPECT_EQ(stored(), s);
}

TEST_F(Dock, TheDockThreadFollowsAndStops) {
  ASSERT_TRUE(start_dock_thread(*app_).has_value());
  ASSERT_TRUE(open_at("agenda", 400, 300, 800, 600));
  EXPECT_TRUE(bar_at(675, 210));
  ASSERT_TRUE(open_at("agenda", 500, 400, 800, 600));
  EXPECT_TRUE(bar_at(775, 310));
  // Stopping joins the thread even while it waits for this (busy) main thread.
  stop_dock_thread();
  ASSERT_TRUE(open_at("agenda", 100, 400, 800, 600));
  settle();
  EXPECT_EQ(position("main"), (std::pair{775, 310}));
}

// The thread rests while no window changes; a window that appears or moves
// wakes it (a change, not the once-a-second round) and the bar follows. A
// counted wake has ended the rest: the thread cannot still look resting while
// it takes the step the change called for (its step waits for this main
// thread), or a change made then would be read by a round that is no rest.
TEST_F(Dock, RestingThreadWakesWhenAWindowAppearsOrMoves) {
  ASSERT_TRUE(start_dock_thread(*app_).has_value());
  for (const auto& [x, bar_x] : {std::pair{400, 675}, std::pair{420, 695}}) {
    ASSERT_TRUE(test::pump_until([] { return dock_thread_resting(); })) << x;
    const auto wakes = dock_thread_rest_wakes();
    ASSERT_TRUE(open_at("agenda", x, 300, 800, 600));
    EXPECT_TRUE(test::pump_until([&] { return dock_thread_rest_wakes() > wakes; })) << x;
    EXPECT_FALSE(dock_thread_resting()) << x;
    EXPECT_TRUE(bar_at(bar_x, 210)) << x;
  }
  stop_dock_thread();
}

}  // namespace
