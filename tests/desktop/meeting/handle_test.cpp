// The meeting record on a plain application handle (no windows): what the
// engine's start sees when it closes the meeting, and the page messages.
#include <gtest/gtest.h>

#include "storage/appstate/state.hpp"
#include "engine/engine.hpp"
#include "desktop/meeting/meeting.hpp"
#include "desktop/meeting/state.hpp"
#include "support/eventually.hpp"
#include "support/app/recording_app.hpp"

#include <atomic>

using namespace velmora;
using namespace velmora::meeting;

namespace {

// Runs the meeting code against a recording handle and a host whose engine is reported as stopped
// and whose starts are only counted, so a close can go through its whole path.
class MeetingOnAHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    MeetingHost host;
    host.engine_running = [](AppHandle&) { return false; };
    host.start_engine = [this](AppHandle&) -> std::expected<void, std::string> {
      ++starts_;
      return {};
    };
    host.resume_delay = std::chrono::milliseconds(1);
    set_meeting_host(std::move(host));
    app::quit_requested().store(false);
    engine::resume_after_meeting_flag().store(false);
  }
  void TearDown() override {
    // Let a scheduled resume finish before the handle goes.
    test::eventually([this] { return !app_.events_named("vt://log").empty() || starts_ == 0; });
    // The installed host captures this fixture, so it is replaced before the fixture is destroyed.
    set_meeting_host(default_meeting_host());
  }
  // Writes the record directly under its lock, without opening a meeting, so no event is added to
  // those the tests count.
  void record(Meeting m) {
    auto s = meeting_state(app_);
    std::lock_guard lock(s->mu);
    s->meeting = std::move(m);
  }

  test::RecordingApp app_;
  std::atomic<int> starts_{0};
};

TEST_F(MeetingOnAHandle, CloseTakesTheMeetingOutAndSwitchesTranslationBackOn) {
  // The fields are room, title, since, people, muted and open.
  record({"room-1", "Daily", 5, 2, false, true});
  engine::resume_after_meeting_flag().store(true);
  close_meeting_window(app_);
  EXPECT_FALSE(meeting_recorded(app_));
  EXPECT_FALSE(engine::resume_after_meeting_flag().load());
  auto ev = app_.events_named("vt://meeting");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, write_meeting_state(std::nullopt));
  // The resume runs after a delay, so its log is polled for, while the record, flag and meeting
  // event are checked as soon as the close returns.
  ASSERT_TRUE(test::eventually([&] { return app_.events_named("vt://log").size() == 1; }));
  EXPECT_EQ(app_.events_named("vt://log")[0].payload, "reunião fechada: tradução do PC religada");
  EXPECT_EQ(starts_.load(), 1);

  // A second close finds nothing: no event, no start.
  close_meeting_window(app_);
  EXPECT_EQ(app_.events_named("vt://meeting").size(), 1u);
  EXPECT_EQ(starts_.load(), 1);
}

TEST_F(MeetingOnAHandle, PageMessagesWithoutAWindow) {
  record({"new", "", 7, 0, false, true});
  // Sets people to 3, muted to true and the title, leaving room and since (7) as recorded; the
  // null window does not stop the update.
  on_meeting_message(app_, nullptr, "VT|3|1|Weekly sync");
  on_meeting_message(app_, nullptr, "VTC|1|0|pt|en|Ana|Olá|Hello");
  on_meeting_message(app_, nullptr, "Rooms");
  // A caption with neither source nor translated text sends no event, and neither does the plain
  // title before it, which leaves two events from four messages.
  on_meeting_message(app_, nullptr, "VTC|2|0|pt|en|Ana||");
  EXPECT_EQ(*current_meeting(app_), (Meeting{"new", "Weekly sync", 7, 3, true, true}));
  auto events = app_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "vt://meeting");
  EXPECT_EQ(events[0].payload, write_meeting_state(current_meeting(app_)));
  EXPECT_EQ(events[1].event, "vt://meeting-caption");
  EXPECT_EQ(events[1].payload["text"], "Hello");
}

}  // namespace
