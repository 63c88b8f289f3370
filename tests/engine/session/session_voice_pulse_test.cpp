// The translated voice of a one-to-one run, end to end: the engine started as
// the application starts it (real audio thread on the private sound server,
// real lane sessions) against a loopback translation server that answers with
// a tone. The tone must come out of the virtual microphone the call app
// records, "velmora_mic".
#include "engine/internal.hpp"
#include "engine/links.hpp"
#include "storage/settings/store.hpp"
#include "support/sound/sound_probe.hpp"
#include "support/eventually.hpp"
#include "support/app/recording_app.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"
#include "support/loopback/translation_server.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

constexpr double kVoiceHz = 1250.0;
constexpr double kOtherHz = 430.0;  // a tone no one sends: the noise floor

// After "ready", streams a tone in 100 ms frames a little faster than it plays,
// until the client says bye or goes away. Anything else the client sends is read
// between frames.
void serve_tone(ServerConnection& c) {
  json hello = c.read_hello();
  if (hello.is_null()) return;
  if (!c.send_json({{"type", "ready"}, {"src", "pt"}, {"dst", "en"}})) return;
  std::size_t at = 0;
  for (;;) {
    auto frame = sine(kVoiceHz, 8000.0, 1600, at);
    at += frame.size();
    if (!c.send_pcm(frame)) return;
    auto m = c.read(90ms);
    if (!m) {
      if (c.stopping()) return;
      continue;
    }
    if (m->closed()) return;
    if (m->is_text() && m->json().is_object() && m->json().value("type", "") == "bye") {
      c.send_json({{"type", "bye"}});
      c.close();
      return;
    }
  }
}

class SessionVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::install_engine_audio();
    engine::install_engine_lanes();
    engine::register_engine(app);
    server.on_connection(serve_tone);
    Settings s = default_settings();
    s.serverUrl = server.url();
    s.translateIn = false;  // one lane: the user's voice out, its translation into the call
    ASSERT_TRUE(store_settings(s).has_value());
  }
  void TearDown() override {
    auto slot = engine::engine_slot(app);
    engine::stop_engine(app);
    EXPECT_TRUE(eventually([&] { return slot->late_stops.load() == 0; }, 30s));
    engine::set_engine_links({});
  }

  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
  ScopedEnv no_force{"VT_FORCE_ENV", nullptr};
  ScopedEnv no_server{"VT_SERVER_URL", nullptr};
  FakeTranslationServer server;
  RecordingApp app;
};

TEST_F(SessionVoice, ServerVoiceIsHeardOnTheVirtualMicrophone) {
  VELMORA_REQUIRE_PULSE();
  ProbeRoom room("voice_room");
  ASSERT_FALSE(room.module.empty());

  auto started = engine::start_translation(app);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_EQ((*started)["status"], "running") << started->dump();
  ASSERT_TRUE(server.wait_until([](const auto& s) { return !s.hellos().empty(); }));

  ProbeRecorder mic("velmora_mic");
  ASSERT_TRUE(mic.started());
  // The call app hears the server's voice: the tone stands well above the
  // floor in some window of the newest two seconds.
  ASSERT_TRUE(eventually(
      [&] {
        auto got = mic.newest(32000);
        return tone_present(got, kVoiceHz, 1500.0);
      },
      30s))
      << "recorded " << mic.size() << " samples";
  auto got = mic.newest(32000);
  EXPECT_FALSE(tone_present(got, kOtherHz, 500.0));

  // And the user's own voice went up while it played.
  EXPECT_TRUE(server.wait_until([](const auto& s) { return s.binary_bytes() > 0; }, 30s));

  auto stopping = engine::stop_translation(app);
  EXPECT_EQ(stopping["status"], "stopping");
  // The clean end: the client says bye and the server answers it.
  EXPECT_TRUE(server.wait_until(
      [](const auto& s) {
        for (const auto& t : s.texts())
          if (t.is_object() && t.value("type", "") == "bye") return true;
        return false;
      },
      30s));
}

}  // namespace
