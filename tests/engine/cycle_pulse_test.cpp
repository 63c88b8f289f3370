// A whole translation run on the private sound server: the real audio thread,
// real lane sessions against a loopback translation server that answers the
// hello with "ready", and the engine's start, status and stop around them.
#include "engine_fixture.hpp"
#include "audio/sound_server/sys.hpp"
#include "engine/session/session.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sound/sound_probe.hpp"
#include "engine/links.hpp"
#include "support/loopback/translation_server.hpp"

#include <cmath>

using namespace velmora;
using namespace velmora::engine;
using namespace velmora::engine::test;

namespace {

class EngineCycle : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    EngineLinks links = engine_links();
    links.audio_thread = linked_audio_thread();
    set_engine_links(links);
    engine::install_engine_lanes();  // the lane sessions as the application links them
    Settings s = stored();
    s.serverUrl = server.url();
    store(s);
  }
  velmora::test::FakeTranslationServer server;
};

}  // namespace

TEST_F(EngineCycle, StartRunningStreamingStop) {
  VELMORA_REQUIRE_PULSE();
  // What plays in the room reaches the microphone and the call capture.
  velmora::test::ProbeRoom room("engine_room");
  ASSERT_FALSE(room.module.empty());

  auto reply = start_translation(app);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ((*reply)["status"], "running");
  // The audio thread's wiring report may add "starting" snapshots in between;
  // the "running" snapshot is emitted from the engine's side and may land a
  // moment after the reply.
  ASSERT_TRUE(velmora::test::eventually([&] {
    auto st = state_statuses();
    return st.size() >= 2 && st.back() == "running";
  }));
  auto states = state_statuses();
  EXPECT_EQ(states.front(), "starting");
  EXPECT_EQ(states.back(), "running");
  EXPECT_FALSE((*reply)["wiring"].empty()) << reply->dump();

  // Both lanes reach the server with their hellos and report "ready".
  ASSERT_TRUE(server.wait_until([](const auto& s) { return s.hellos().size() >= 2; }));
  auto ready_lanes = [&] {
    std::set<std::string> lanes;
    for (auto& e : app.events_named("vt://session"))
      if (e.payload["state"] == "ready") lanes.insert(e.payload["direction"].get<std::string>());
    return lanes;
  };
  for (int i = 0; i < 500 && ready_lanes().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ready_lanes(), (std::set<std::string>{"in", "out"}));
  EXPECT_EQ(server.hellos().size(), 2u);

  // Captured audio streams up as PCM while the engine runs.
  ASSERT_TRUE(server.wait_until([](const auto& s) { return s.binary_bytes() > 6400; }, std::chrono::seconds(15)));
  EXPECT_TRUE(slot->in_ready.load());

  auto stopping = stop_translation(app);
  EXPECT_EQ(stopping["status"], "stopping");
  ASSERT_TRUE(wait_status("idle", std::chrono::seconds(30)));
  for (int i = 0; i < 3000 && slot->late_stops.load() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(state_statuses().back(), "idle");
}
