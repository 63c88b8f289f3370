// The audio tests' commands as the views reach them through the dispatcher:
// every one is answered, with its way of running, its argument errors and the
// answers that need no device.
#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "soundcheck/calibration/calibration.hpp"
#include "app/captured_reply.hpp"
#include "desktop/shell/shell.hpp"

using namespace velmora;
using namespace velmora::app;

namespace {

using velmora::test::CapturedReply;

// Both tests go through this one accessor, so the modes checked by lookup and the answers checked
// by running come from the same table that command_table() returns.
const CommandTable& table() { return command_table(); }

// GoogleTest builds a fresh fixture for each TEST_F, so every test gets its own shell, while the
// rows inside one test share it and run in order against whatever state earlier rows left.
class AudioTestsCommands : public ::testing::Test {
 protected:
  // A default AppConfig and a default Phase are the starting point the expected answers are
  // written for.
  AudioTestsCommands() : app_(shell::AppConfig{}) { app_.states().manage<Phase>(std::make_shared<Phase>()); }
  // Calibration is cancelled through a free function that takes no shell, so its state is not tied
  // to app_ and could otherwise carry over into the next test. The destructor body runs before
  // app_ is destroyed.
  ~AudioTestsCommands() override { calibration::cancel_calibration(); }

  // Sends one command through the dispatcher as if from the "main" view and blocks until its reply
  // arrives, so Now and Pool commands are tested alike. The two fallback payloads, "not found" and
  // "timeout", lack the JSON quotes that expected error strings carry, so neither can match a row
  // by accident.
  CapturedReply::Got call(const std::string& name, json args) {
    auto reply = std::make_shared<CapturedReply>();
    auto fut = reply->result();
    // The invocation gets its own shared reference to the reply, so the reply outlives this call
    // if a late command still holds it after the timeout.
    shell::Invocation inv{name, std::move(args), false, {}, "main", reply, std::nullopt};
    if (!invoke_handler(app_, std::move(inv), table())) return {false, "not found", false};
    if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "timeout", false};
    return fut.get();
  }

  shell::Shell app_;
};

TEST_F(AudioTestsCommands, EveryCommandIsAnsweredWithItsWayOfRunning) {
  const struct {
    const char* name;
    Mode mode;
  } commands[] = {
      {"first_test_start", Mode::Pool}, {"first_test_listening", Mode::Now},
      {"first_test_status", Mode::Now}, {"first_test_replay", Mode::Pool},
      {"first_test_stop", Mode::Pool},  {"first_test_vmic", Mode::Pool},
      {"play_test_sound", Mode::Pool},  {"probe_input", Mode::Pool},
      {"mic_test_echo", Mode::Pool},    {"mic_test_clear", Mode::Now},
      {"mic_test_record", Mode::Pool},  {"mic_test_play", Mode::Pool},
      {"set_preview_hold", Mode::Now},  {"calib_start", Mode::Pool},
      {"calib_status", Mode::Now},      {"calib_begin", Mode::Now},
      {"calib_end", Mode::Now},         {"calib_drop", Mode::Now},
      {"calib_play", Mode::Pool},       {"calib_stop", Mode::Pool},
      {"calib_wav", Mode::Pool},        {"calib_cancel", Mode::Pool},
      {"check_devices", Mode::Pool},    {"call_detect", Mode::Pool},
  };
  // The check runs from this list to the table: a listed command that disappears fails, but one
  // added to the table and not listed here goes unnoticed.
  for (const auto& c : commands) {
    const Command* cmd = table().find(c.name);
    // This must stop the test, because the next line dereferences cmd.
    ASSERT_NE(cmd, nullptr) << c.name;
    EXPECT_EQ(cmd->mode, c.mode) << c.name;
  }
}

// Argument errors come before state errors: calib_begin with idx -1 reports the bad integer, while
// idx 0 gets as far as "not_started".
TEST_F(AudioTestsCommands, AnswersWithoutADevice) {
  const struct {
    const char* name;
    json args;
    bool ok;
    // Compared as exact JSON text, so string quotes, key order and number format count: 0.0 would
    // not match 0.
    std::string payload;
  } cases[] = {
      {"set_preview_hold", {{"on", true}}, true, "false"},
      {"set_preview_hold", json::object(), false,
       R"("invalid args `on` for command `set_preview_hold`: command set_preview_hold missing required key on")"},
      {"calib_begin", {{"idx", 0}}, false, R"("not_started")"},
      {"calib_begin",
       {{"idx", -1}},
       false,
       R"("invalid args `idx` for command `calib_begin`: invalid value: integer `-1`, expected u32")"},
      {"calib_end", {{"idx", 0}, {"forced", false}}, false, R"("not_started")"},
      {"calib_end",
       {{"idx", 0}},
       false,
       R"("invalid args `forced` for command `calib_end`: command calib_end missing required key forced")"},
      {"calib_drop", {{"idx", 0}}, false, R"("not_started")"},
      {"calib_status", json::object(), false, R"("not_started")"},
      {"calib_stop", json::object(), false, R"("not_started")"},
      {"calib_wav", json::object(), false, R"("not_started")"},
      {"calib_play", {{"idx", 1}}, false, R"("not_started")"},
      {"calib_cancel", json::object(), true, "null"},
      {"mic_test_clear", json::object(), true, "null"},
      {"mic_test_record",
       {{"device", ""}, {"phase", "noise"}},
       false,
       R"("invalid args `seconds` for command `mic_test_record`: command mic_test_record missing required key seconds")"},
      {"first_test_start", json::object(), false, R"("not_in_setup")"},
      {"first_test_listening", json::object(), true, "null"},
      {"first_test_status", json::object(), true, R"({"active":false,"playing":false,"voiceS":0.0})"},
      {"first_test_stop", json::object(), true, "null"},
      {"first_test_replay", json::object(), false, R"("nothing_recorded")"},
      {"call_detect", json::object(), true, "null"},
      {"probe_input",
       {{"spec", 3}},
       false,
       R"("invalid args `spec` for command `probe_input`: invalid type: integer `3`, expected a string")"},
      // 10 MB is no device name: refused at once, not searched for.
      {"probe_input",
       {{"spec", std::string(10 << 20, 'd')}},
       false,
       R"("invalid args `spec` for command `probe_input`: invalid length 10485760, expected a device name of at most 512 characters")"},
      {"check_devices",
       {{"settings", "no"}},
       false,
       R"("invalid args `settings` for command `check_devices`: invalid type: string \"no\", expected struct Settings")"},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    EXPECT_EQ(got.ok, c.ok) << c.name << " " << got.payload;
    EXPECT_EQ(got.payload, c.payload) << c.name;
  }
}

}  // namespace
