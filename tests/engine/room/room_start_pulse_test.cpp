// A room joined from the views end to end: the start_sala command on the real
// audio thread of the private sound server, the room lane against a loopback
// translation server, the room in "vt://state", the agent view following the
// roster, and the stop.
#include "engine/agent_view/agent_view.hpp"
#include "commands_support.hpp"
#include "engine/internal.hpp"
#include "audio/sound_server/sys.hpp"
#include "engine/links.hpp"
#include "storage/settings/store.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sound/sound_probe.hpp"
#include "support/tempdir.hpp"
#include "support/loopback/translation_server.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// The is_object test has to come first: value() throws on JSON that is not an object, such as a
// null hello.
bool hello_is_room(const json& h) { return h.is_object() && h.value("mode", "") == "room"; }

class RoomStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The links as the executable makes them.
    engine::install_engine_audio();
    engine::install_engine_lanes();
    // Takes the links as they stand after the two installs, changes three host hooks and writes
    // the whole back; starting from an empty value would drop the other links.
    auto links = engine::engine_links();
    links.host.on_engine_stopped = [](AppHandle& a) { agent_view::on_engine_stopped(a); };
    links.host.on_room_message = [](AppHandle& a, const json& m) { agent_view::on_room_message(a, m); };
    links.host.agent_view_status = [](AppHandle& a) {
      return agent_view::agent_view_json(*agent_view::agent_view_state(a));
    };
    engine::set_engine_links(links);
    engine::register_engine(app);

    // One server answers every session of the run. The hello's mode picks the answer, so a
    // one-to-one session gets a plain "ready" and no roster.
    server.on_connection([](ServerConnection& c) {
      json hello = c.read_hello();
      if (hello_is_room(hello)) {
        c.send_json({{"type", "ready"}, {"mode", "room"}, {"participant_id", "srv-7"}, {"owner", true}});
        // The every_s here is where the status later gets agentSees and agentEveryS from.
        c.send_json({{"type", "roster"}, {"participants", json::array()}, {"vision", {{"every_s", 40}}}});
      } else {
        c.send_json({{"type", "ready"}});
      }
      scripts::serve_loop(c);
    });
    // The start commands carry no server address, so the loopback URL must be in the stored
    // settings before the first of them.
    Settings s = default_settings();
    s.serverUrl = server.url();
    ASSERT_TRUE(store_settings(s).has_value());
  }
  void TearDown() override {
    // The slot is fetched before the stop so that its late_stops can be polled afterwards. The
    // links are cleared last, once the engine and the agent view's threads have been waited for.
    auto slot = engine::engine_slot(app);
    engine::stop_engine(app);
    eventually([&] { return slot->late_stops.load() == 0; }, 30s);
    agent_view::join_agent_view_threads(app);
    engine::set_engine_links({});
  }

  // The room part of the latest "vt://state" that has one.
  ojson last_room_status() {
    auto states = app.payloads("vt://state");
    // Goes from the newest payload backwards and skips states without a room, whose "sala" is
    // null. If no state has one, the result is null.
    for (auto it = states.rbegin(); it != states.rend(); ++it)
      if ((*it)["sala"].is_object()) return (*it)["sala"];
    return nullptr;
  }

  // Members are built in this order and destroyed in reverse: the directory must exist before
  // XDG_DATA_HOME can point at it, and the app and server go away while the environment is still
  // in place.
  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
  ScopedEnv no_force{"VT_FORCE_ENV", nullptr};
  ScopedEnv no_server{"VT_SERVER_URL", nullptr};
  FakeTranslationServer server;
  RecordingShell app;
};

TEST_F(RoomStart, JoinFromTheViewsRunsTheRoomUntilStopped) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom sink("sala_room");
  ASSERT_FALSE(sink.module.empty());

  // The join names no role. An empty role counts as a participant, and both the status and the
  // hello must spell that out.
  json join = {{"room", "sala-de-teste_1"}, {"speaks", "pt"}, {"hears", "en"}, {"displayName", "Ana"}};
  auto started = call_command(app, "start_sala", {{"join", join}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  EXPECT_EQ(started.value["status"], "running");
  ASSERT_TRUE(started.value["sala"].is_object()) << started.value.dump();
  EXPECT_EQ(started.value["sala"]["room"], "sala-de-teste_1");
  EXPECT_EQ(started.value["sala"]["role"], "participant");

  // The server receives the room hello of the join.
  ASSERT_TRUE(server.wait_until([](const auto& s) {
    for (const auto& h : s.hellos())
      if (hello_is_room(h)) return true;
    return false;
  }));
  // Searched by mode and not taken by position, because other sessions of the run may say hello to
  // the same server.
  json hello;
  for (const auto& h : server.hellos())
    if (hello_is_room(h)) hello = h;
  EXPECT_EQ(hello["room"], "sala-de-teste_1");
  EXPECT_EQ(hello["speaks"], "pt");
  EXPECT_EQ(hello["hears"], "en");
  EXPECT_EQ(hello["display_name"], "Ana");
  EXPECT_EQ(hello["role"], "participant");

  // What the server said about the user reaches the status once the event
  // task has taken it; switching the agent view on answers that status.
  ASSERT_TRUE(eventually([&] {
    // Waiting for the roster also covers the "ready": the server sends it second, so by then the
    // participant id and owner have arrived too.
    auto vision = app.payloads("vt://event");
    for (const auto& e : vision)
      if (e["direction"] == "room" && e["event"]["type"] == "roster") return true;
    return false;
  }));
  auto view = call_command(app, "set_agent_view", {{"enabled", true}, {"everyS", 40}, {"callKey", "meet"}});
  ASSERT_TRUE(view.ok) << view.value.dump();
  const json& sala = view.value["sala"];
  EXPECT_EQ(sala["participantId"], "srv-7");
  // The join did not ask to be owner; this true comes from the server's "ready".
  EXPECT_EQ(sala["owner"], true);
  EXPECT_EQ(sala["agentSees"], true);
  // This 40 is the roster's every_s, while the everyS under agentView is the one given to
  // set_agent_view. They agree only because the test uses the same number for both.
  EXPECT_EQ(sala["agentEveryS"], 40);
  EXPECT_EQ(sala["agentView"]["enabled"], true);
  EXPECT_EQ(sala["agentView"]["everyS"], 40);

  // A language change travels to the server and shows in "vt://state".
  auto hears = call_command(app, "set_sala_hears", {{"hears", "es"}});
  ASSERT_TRUE(hears.ok) << hears.value.dump();
  // Read without waiting, so the new state must be out before the command returns. The server's
  // copy travels over the connection and is waited for.
  EXPECT_EQ(last_room_status()["hears"], "es");
  ASSERT_TRUE(server.wait_until([](const auto& s) {
    for (const auto& t : s.texts())
      if (t.is_object() && t.value("type", "") == "update" && t.value("hears", "") == "es") return true;
    return false;
  }));

  auto muted = call_command(app, "set_mic_muted", {{"muted", true}});
  EXPECT_TRUE(muted.ok && muted.value == true) << muted.value.dump();
  EXPECT_EQ(app.payloads("vt://state").back()["micMuted"], true);

  // The stop ends the room and switches the agent view off.
  auto stopped = call_command(app, "stop_translation", json::object());
  ASSERT_TRUE(stopped.ok);
  auto slot = engine::engine_slot(app);
  // The stop command may return while parts of the run are still ending, so the test polls until
  // no late stop is left and no engine runs.
  ASSERT_TRUE(eventually([&] { return slot->late_stops.load() == 0 && !engine::engine_running(*slot); }, 30s));
  // The agent view learns of the stop through the on_engine_stopped link made in SetUp.
  EXPECT_FALSE(agent_view::agent_view_state(app)->enabled.load());
  auto state = call_command(app, "get_state", json::object());
  EXPECT_TRUE(state.value["sala"].is_null()) << state.value.dump();
  // A failed command carries its error code as the value. With no engine at all the code is
  // "not_running"; an engine without a room gives "not_in_sala".
  EXPECT_EQ(call_command(app, "set_sala_hears", {{"hears", "en"}}).value, "not_running");
}

}  // namespace

namespace {

TEST_F(RoomStart, JoinReplacesARunningOneToOneSession) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom sink("sala_room");
  ASSERT_FALSE(sink.module.empty());

  // Started without a join, so an engine runs but the room part of its status stays null.
  auto one_to_one = call_command(app, "start_translation", json::object());
  ASSERT_TRUE(one_to_one.ok) << one_to_one.value.dump();
  EXPECT_TRUE(one_to_one.value["sala"].is_null());
  EXPECT_EQ(call_command(app, "set_sala_hears", {{"hears", "en"}}).value, "not_in_sala");

  // A refused join leaves the session as it was.
  auto refused = call_command(app, "start_sala", {{"join", {{"room", "ab"}, {"hears", "en"}}}});
  EXPECT_EQ(refused.value, "invalid_room");
  EXPECT_TRUE(engine::engine_running(*engine::engine_slot(app)));
  EXPECT_TRUE(call_command(app, "get_state", json::object()).value["sala"].is_null());

  // The array form is read by position: room, speaks, hears, display name, role. The "auto" is
  // therefore what the user speaks, which a listener's hello leaves out. No stop comes first: the
  // join itself has to replace the running session.
  auto joined = call_command(app, "start_sala", {{"join", json::array({"abcd", "auto", "pt", "Bia", "listener"})}});
  ASSERT_TRUE(joined.ok) << joined.value.dump();
  EXPECT_EQ(joined.value["status"], "running");
  EXPECT_EQ(joined.value["sala"]["room"], "abcd");
  EXPECT_EQ(joined.value["sala"]["role"], "listener");
  ASSERT_TRUE(server.wait_until([](const auto& s) {
    for (const auto& h : s.hellos())
      if (hello_is_room(h)) return true;
    return false;
  }));
  // The record also holds the hello of the one-to-one session, so only those in room mode are
  // checked.
  for (const auto& h : server.hellos())
    if (hello_is_room(h)) {
      EXPECT_EQ(h["role"], "listener");
      EXPECT_FALSE(h.contains("speaks"));
    }
}

}  // namespace
