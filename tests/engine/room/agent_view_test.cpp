/*
 * Drives the agent view through its public calls and checks refusals, failed captures, quick
 * switching and the room messages that ask for a picture or end the view. Tests that need a room
 * build a RoomApp, which puts an engine and a room run in the slots belonging to its application.
 * Captures run on background threads, so the tests poll the counters in the shared state with
 * eventually before they assert on them.
 */
#include "engine/agent_view/agent_view.hpp"
#include "engine/internal.hpp"
#include "engine/room/room.hpp"
#include "support/app/recording_app.hpp"

#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::eventually;

namespace {

// An application whose engine slot shows a running room (no audio, no lanes).
struct RoomApp {
  test::RecordingApp app;
  std::optional<runtime::Receiver<session::LaneCommand>> commands;
  // The tick is set without naming an application, so it outlasts this object; a test that wants
  // another tick sets it after building its RoomApp.
  RoomApp() {
    agent_view::set_agent_view_tick(20ms);
    auto slot = engine::engine_slot(app);
    std::lock_guard lock(slot->engine_mu);
    slot->engine = std::make_unique<engine::RunningEngine>();
    auto run = std::make_shared<room::RoomRun>();
    auto [tx, rx] = runtime::unbounded_channel<session::LaneCommand>();
    run->commands = std::move(tx);
    // Keeping the receiver here holds the command channel open as long as the fixture lives.
    commands = std::move(rx);
    room::room_slot(app)->run = run;
  }
  // Stopping comes before joining, because a view still switched on would leave its thread
  // running. Both happen here, while the app the threads work with still exists.
  ~RoomApp() {
    agent_view::on_engine_stopped(app);
    agent_view::join_agent_view_threads(app);
  }
  agent_view::AgentViewState& state() { return *agent_view::agent_view_state(app); }
};

}  // namespace

TEST(AgentView, ChecksRoomAndInterval) {
  test::RecordingApp idle;
  EXPECT_EQ(agent_view::set_agent_view(idle, true, 20, std::nullopt).error(), "not_in_sala");
  // The interval is checked even when switching off and without a room.
  EXPECT_EQ(agent_view::set_agent_view(idle, false, 7, std::nullopt).error(), "invalid_interval");
  EXPECT_TRUE(agent_view::set_agent_view(idle, false, 5, std::nullopt).has_value());
  RoomApp r;
  EXPECT_EQ(agent_view::set_agent_view(r.app, true, 300, std::nullopt).error(), "invalid_interval");
  // Accepted intervals are not a plain range: 300 is refused although 20 and 500 pass.
  for (std::uint32_t ok : {500u, 900u}) EXPECT_TRUE(agent_view::set_agent_view(r.app, false, ok, std::nullopt));
}

TEST(AgentView, FailedCapturesMakeTheViewStale) {
  RoomApp r;
  ASSERT_TRUE(agent_view::set_agent_view(r.app, true, 5, std::string("call-window")).has_value());
  ASSERT_TRUE(eventually([&] { return r.state().failed.load() >= 1; }));
  auto j = agent_view::agent_view_json(r.state());
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["everyS"], 5);
  // No capture has succeeded yet, so there is neither an age nor a source to report.
  EXPECT_TRUE(j["lastAgoS"].is_null());
  EXPECT_TRUE(j["source"].is_null());
  EXPECT_EQ(j["sent"], 0);
  EXPECT_EQ(j["stale"], false);
  // Two more requests by the server: failed reaches 3 and the view is stale.
  for (std::uint32_t n = 2; n <= 3; ++n) {
    // Waiting for each failure before the next request keeps two requests from falling together.
    agent_view::on_room_message(r.app, {{"type", "snapshot_now"}});
    ASSERT_TRUE(eventually([&] { return r.state().failed.load() >= n; }));
  }
  EXPECT_EQ(agent_view::agent_view_json(r.state())["stale"], true);
  EXPECT_FALSE(r.app.events_named("vt://state").empty());
  // A key that is too long or blank leaves the previous one.
  agent_view::set_agent_view(r.app, true, 5, std::string(301, 'k'));
  agent_view::set_agent_view(r.app, true, 5, std::string("   "));
  // The key is guarded by its own mutex, taken only after the last call that could write it.
  std::lock_guard lock(r.state().key_mu);
  EXPECT_EQ(r.state().call_key, "call-window");
}

TEST(AgentView, OffAndOnWithinOneTickLeavesItRunning) {
  RoomApp r;
  // With a 200ms tick the three calls normally finish while the first thread sleeps, so it would
  // wake to find the view enabled again; the flag alone could not tell it to end.
  agent_view::set_agent_view_tick(200ms);
  ASSERT_TRUE(agent_view::set_agent_view(r.app, true, 900, std::nullopt).has_value());
  ASSERT_TRUE(agent_view::set_agent_view(r.app, false, 900, std::nullopt).has_value());
  ASSERT_TRUE(agent_view::set_agent_view(r.app, true, 900, std::nullopt).has_value());
  // The earlier thread ends on the newer token; the newer one keeps running:
  // it takes the picture asked for by the switch-on, and later ones the
  // server asks for.
  ASSERT_TRUE(eventually([&] { return r.state().threads_running.load() == 1; }));
  ASSERT_TRUE(eventually([&] { return r.state().failed.load() >= 1; }));
  agent_view::on_room_message(r.app, {{"type", "snapshot_now"}});
  ASSERT_TRUE(eventually([&] { return r.state().failed.load() >= 2; }));
  EXPECT_EQ(r.state().threads_running.load(), 1);
  EXPECT_TRUE(r.state().enabled.load());
}

TEST(AgentView, RosterWithoutAnAgentSwitchesItOff) {
  RoomApp r;
  ASSERT_TRUE(agent_view::set_agent_view(r.app, true, 20, std::nullopt).has_value());
  agent_view::on_room_message(r.app, {{"type", "roster"}, {"vision", {{"every_s", 20}}}});
  EXPECT_TRUE(r.state().enabled.load());
  agent_view::on_room_message(r.app, {{"type", "roster"}, {"vision", {{"every_s", nullptr}}}});
  EXPECT_FALSE(r.state().enabled.load());
  // The flag drops within the call, but the thread needs time to notice it.
  EXPECT_TRUE(eventually([&] { return r.state().threads_running.load() == 0; }));
}
