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

  // The hellos' rule ends at the original voice: a language stored beside a
  // switch to it restarts nothing by itself (the switch, when saved, restarts
  // through the saved-record rule below).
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

// Push-to-talk and the voice mode: each saved switch restarts a running
// one-to-one run once (translated or original voice), together with a change
// of the hellos too; a save that leaves them as the run started (the keys in
// another order) restarts nothing, and neither do rooms, the first-run test or
// a stopped engine.
TEST_F(HelloCheck, PushToTalkAndVoiceModeSavesRestartTheRunOnce) {
  enum class Run { Ordinary, Room, FirstTest, None };
  struct Case {
    const char* what;
    json before;  // stored before the run starts
    Run run;
    json patch;  // saved while it runs
    int restarts;
  };
  const Case cases[] = {
      {"push-to-talk keys", json::object(), Run::Ordinary, {{"pttKeys", {"Ctrl", "Shift"}}}, 1},
      {"push-to-talk switched on", json::object(), Run::Ordinary, {{"activation", "ptt"}}, 1},
      {"the release delay", json::object(), Run::Ordinary, {{"pttReleaseMs", 500}}, 1},
      {"the keys in another order", json::object(), Run::Ordinary, {{"pttKeys", {"Alt", "Ctrl"}}}, 0},
      {"something else", json::object(), Run::Ordinary, {{"barOpacity", 40}}, 0},
      {"to the original voice", json::object(), Run::Ordinary, {{"voiceMode", "original"}}, 1},
      {"back to the translated voice", {{"voiceMode", "original"}}, Run::Ordinary, {{"voiceMode", "translated"}}, 1},
      {"push-to-talk in the original voice", {{"voiceMode", "original"}}, Run::Ordinary, {{"pttMode", "toggle"}}, 1},
      {"push-to-talk with a language", json::object(), Run::Ordinary, {{"pttMode", "toggle"}, {"myLang", "es"}}, 1},
      {"in a room", json::object(), Run::Room, {{"pttKeys", {"Shift"}}, {"voiceMode", "original"}}, 0},
      {"in the first-run test", json::object(), Run::FirstTest, {{"activation", "ptt"}}, 0},
      {"nothing running", json::object(), Run::None, {{"voiceMode", "original"}}, 0},
  };
  const Settings base = stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store(base);
    if (!c.before.empty()) {
      ASSERT_TRUE(save_settings_patch(app, c.before).has_value());
    }
    ASSERT_TRUE(settled());
    if (c.run == Run::Ordinary) {
      ASSERT_TRUE(start_translation(app).has_value());
    }
    if (c.run == Run::Room) {
      RoomJoinPlan listener;
      listener.build = [](RoomRequest&) {
        RoomParts parts;
        parts.room_status = [] { return ojson::object(); };
        return parts;
      };
      ASSERT_TRUE(launch_engine(slot, stored(), std::nullopt, listener).has_value());
    }
    if (c.run == Run::FirstTest) {
      Settings s = stored();
      s.firstTest = true;
      ASSERT_TRUE(launch_engine(slot, s, std::nullopt).has_value());
    }
    const auto started = slot->generation.load();

    ASSERT_TRUE(save_settings_patch(app, c.patch).has_value());
    ASSERT_TRUE(settled());
    if (c.run != Run::None) {
      ASSERT_TRUE(wait_status("running"));
    }
    EXPECT_EQ(slot->generation.load() - started, static_cast<std::uint64_t>(c.restarts));
    if (c.restarts) {
      // The run now follows the saved record.
      std::lock_guard lock(slot->engine_mu);
      ASSERT_TRUE(slot->engine);
      EXPECT_EQ(slot->engine->original, stored().voiceMode == "original");
    }
    stop_engine(app);
    ASSERT_TRUE(wait_status("idle"));
  }
}
