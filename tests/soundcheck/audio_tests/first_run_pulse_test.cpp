// The first-run test end to end: the real engine and audio thread on the
// private sound server, the "out" lane against a loopback translation server
// that answers with a translated voice, the voice buffer, the virtual
// microphone check, replay, and the stops by hand and by time.
#include "storage/appstate/state.hpp"
#include "soundcheck/audio_tests/first_run.hpp"
#include "soundcheck/audio_tests/pause_and_sounds.hpp"
#include "engine/engine_fixture.hpp"
#include "fixtures.hpp"
#include "audio/sound_server/sys.hpp"
#include "engine/session/session.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sound/sound_probe.hpp"
#include "engine/links.hpp"
#include "support/loopback/translation_server.hpp"

using namespace velmora;
using namespace velmora::engine;
using namespace velmora::engine::test;
using namespace velmora::audio_tests;

namespace {

class FirstRunTest : public EngineFixture {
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
    app.states().manage<app::Phase>(phase);
    // The server translates with two seconds of a 440 Hz voice.
    server.on_connection([](velmora::test::ServerConnection& c) {
      if (c.read_hello().is_null()) return;
      if (!c.send_json({{"type", "ready"}})) return;
      for (std::size_t i = 0; i < 100; ++i) {
        auto v = velmora::test::sine(440, 8000, 320, i * 320);
        if (!c.send_pcm(v) || !c.sleep(std::chrono::milliseconds(20))) return;
      }
      velmora::test::scripts::serve_loop(c);
    });
  }
  void TearDown() override {
    first_test_stop(app);
    set_first_test_time_scale(1.0);
    EXPECT_TRUE(velmora::test::eventually([] { return first_test_stop_threads() == 0; }));
    EngineFixture::TearDown();
    sound_server::remove_virtual_devices(*sound_server::sound_tools(), "");
  }
  float voice_s() { return first_test_status(app)["voiceS"].get<float>(); }

  std::shared_ptr<app::Phase> phase = std::make_shared<app::Phase>();
  velmora::test::FakeTranslationServer server;
};

TEST_F(FirstRunTest, OnlyDuringSetup) {
  for (const char* p : {"loading", "login", "ready"}) {
    phase->set(p);
    EXPECT_EQ(first_test_start(app), std::unexpected(std::string("not_in_setup"))) << p;
  }
  EXPECT_FALSE(engine_running(*slot));
  EXPECT_EQ(first_test_stop_threads(), 0);
  EXPECT_EQ(first_test_replay(app, *audio::audio_host()), std::unexpected(std::string("nothing_recorded")));
}

TEST_F(FirstRunTest, TranslatesTheUsersVoiceIntoTheVirtualMicrophone) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom room("at_first");
  ASSERT_FALSE(room.module.empty());
  auto host = audio::audio_host();
  phase->set("onboarding");
  ASSERT_EQ(first_test_start(app), (std::expected<void, std::string>{}));
  EXPECT_TRUE(first_test_status(app)["active"].get<bool>());
  // The automatic stop, armed (the thread names itself once it runs).
  EXPECT_TRUE(
      velmora::test::eventually([] { return velmora::audio_tests::test::threads_named("vt-first-test") == 1; }));

  // Only the "out" lane is started, though the stored settings keep both on.
  ASSERT_TRUE(server.wait_until([](const auto& s) { return !s.hellos().empty(); }));
  ASSERT_TRUE(velmora::test::eventually([&] { return voice_s() >= 0.5f; }, std::chrono::seconds(20)));
  ASSERT_EQ(server.hellos().size(), 1u);
  EXPECT_EQ(server.hellos()[0]["mode"], "out");

  // The translated voice reaches "velmora_mic", which the views poll until true.
  bool heard = velmora::test::eventually(
      [&] {
        auto r = first_test_vmic(*host);
        return r && *r;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(heard);

  // A test that pauses the engine meanwhile silences its capture and gives it back.
  {
    TestPause pause(app);
    ASSERT_TRUE(pause.paused());
    std::lock_guard lock(slot->engine_mu);
    EXPECT_TRUE(slot->engine->mic_flags->paused.load());
    EXPECT_TRUE(slot->engine->call_flags->paused.load());
    EXPECT_FALSE(slot->engine->voice_gains->enabled.load());
  }
  {
    std::lock_guard lock(slot->engine_mu);
    EXPECT_FALSE(slot->engine->mic_flags->paused.load());
    EXPECT_TRUE(slot->engine->voice_gains->enabled.load());
  }

  ASSERT_TRUE(velmora::test::eventually([&] { return voice_s() >= 1.9f; }, std::chrono::seconds(20)));
  first_test_stop(app);
  ASSERT_TRUE(wait_status("idle", std::chrono::seconds(30)));
  // The superseded automatic stop ends at once.
  EXPECT_TRUE(velmora::test::eventually([] { return first_test_stop_threads() == 0; }));
  EXPECT_TRUE(
      velmora::test::eventually([] { return velmora::audio_tests::test::threads_named("vt-first-test") == 0; }));
  auto status = first_test_status(app);
  EXPECT_EQ(status["active"], false);
  EXPECT_EQ(status["playing"], false);
  const float kept = voice_s();
  EXPECT_GE(kept, 1.9f);  // kept after the stop, for the replay

  // Replay plays what the test heard, on the default output.
  velmora::test::ProbeRecorder rec("at_first.monitor");
  auto replay = first_test_replay(app, *host);
  ASSERT_TRUE(replay.has_value()) << replay.error();
  EXPECT_FLOAT_EQ(*replay, kept);
  EXPECT_TRUE(velmora::test::tone_present(rec.newest(16000 * 8), 440, 2000));
}

TEST_F(FirstRunTest, StopsByItselfAfterListeningAndLeavesOrdinaryTranslationAlone) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom room("at_first_auto");
  ASSERT_FALSE(room.module.empty());
  phase->set("onboarding");
  set_first_test_time_scale(0.02);  // 30 s become 0.6 s, the playback wait 0.2 s
  ASSERT_EQ(first_test_start(app), (std::expected<void, std::string>{}));
  const auto generation = first_test_generation().load();
  first_test_listening(app);
  EXPECT_EQ(first_test_generation().load(), generation + 1);
  ASSERT_TRUE(wait_status("idle", std::chrono::seconds(30)));
  EXPECT_FALSE(first_test_status(app)["active"].get<bool>());

  // Listening with no test engine does nothing.
  first_test_listening(app);
  EXPECT_EQ(first_test_generation().load(), generation + 1);

  // The first-run test's stop leaves an ordinary translation running.
  ASSERT_TRUE(start_translation(app).has_value());
  first_test_stop(app);
  EXPECT_TRUE(engine_running(*slot));
}

}  // namespace
