#include "engine_fixture.hpp"
#include "storage/settings/changes.hpp"
#include "storage/settings/runtime.hpp"

using namespace velmora;
using namespace velmora::engine;
using namespace velmora::engine::test;

class HelloCheck : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    app.states().manage<Runtime>(make_runtime_state());
    set_hello_check_delays(std::chrono::milliseconds(50), std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // Let every scheduled check run out before the handle goes.
    EXPECT_TRUE(settled());
    set_hello_check_delays(std::chrono::milliseconds(700), std::chrono::milliseconds(400));
    EngineFixture::TearDown();
  }
  // Waits for every scheduled check to have acted (or not).
  static bool settled() {
    return eventually([] { return hello_checks_in_flight().load() == 0; });
  }
};

TEST_F(HelloCheck, NothingRunningSchedulesNothing) {
  auto g = hello_generation().load();
  schedule_hello_check(app);
  EXPECT_EQ(hello_generation().load(), g);
}

TEST_F(HelloCheck, OnlyTheLastOfABurstRestartsAndOnlyOnAChange) {
  ASSERT_TRUE(start_translation(app).has_value());
  ASSERT_EQ(slot->generation.load(), 1u);

  Settings s = stored();
  s.barOpacity = 40;  // not part of the hello
  store(s);
  schedule_hello_check(app);
  ASSERT_TRUE(settled());
  EXPECT_EQ(slot->generation.load(), 1u) << "same signature, no restart";

  s.myLang = "es";
  store(s);
  for (int i = 0; i < 3; ++i) schedule_hello_check(app);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(wait_status("running"));
  EXPECT_EQ(slot->generation.load(), 2u) << "one restart for the burst";

  // A new voice from the runtime override also changes the hello.
  auto rt_state = runtime_override_state(app);
  rt_state->set({"", "", "voice-2", false, ""});
  schedule_hello_check(app);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(wait_status("running"));
  EXPECT_EQ(slot->generation.load(), 3u);
}

TEST_F(HelloCheck, ModesWithoutSignatureAreNeverRestarted) {
  Settings s = stored();
  s.voiceMode = "original";
  store(s);
  ASSERT_TRUE(start_translation(app).has_value());
  s.myLang = "fr";
  store(s);
  schedule_hello_check(app);
  ASSERT_TRUE(settled());
  EXPECT_EQ(slot->generation.load(), 1u);
  stop_engine(app);
  ASSERT_TRUE(wait_status("idle"));

  // Switching a running 1:1 engine to original voice waits for the next start.
  s.voiceMode = "translated";
  store(s);
  ASSERT_TRUE(start_translation(app).has_value());
  s.voiceMode = "original";
  s.myLang = "de";
  store(s);
  schedule_hello_check(app);
  ASSERT_TRUE(settled());
  EXPECT_EQ(slot->generation.load(), 2u);
  EXPECT_EQ(status(), "running");
}

TEST_F(HelloCheck, SavedSettingsReachTheRunningEngine) {
  ASSERT_TRUE(start_translation(app).has_value());
  Settings s = stored();
  s.micAgc = false;
  s.monitor = {true, 0.5f, "left"};
  auto g = hello_generation().load();
  publish_settings_change(app, {SettingsChange::Kind::Saved, &s});
  EXPECT_EQ(hello_generation().load(), g + 1);  // the reconnect check was started
  publish_settings_change(app, {SettingsChange::Kind::RuntimeSet, nullptr});
  EXPECT_EQ(hello_generation().load(), g + 2);
  publish_settings_change(app, {SettingsChange::Kind::BarAnchored, &s});
  EXPECT_EQ(hello_generation().load(), g + 2);
  ASSERT_TRUE(settled());
  std::lock_guard lock(slot->engine_mu);
  EXPECT_FALSE(slot->engine->mic_flags->agc.load());
  EXPECT_TRUE(slot->engine->monitor_gains->enabled.load());
  EXPECT_FLOAT_EQ(slot->engine->monitor_gains->left.load(), 0.5f);
  EXPECT_FLOAT_EQ(slot->engine->monitor_gains->right.load(), 0.0f);
}
