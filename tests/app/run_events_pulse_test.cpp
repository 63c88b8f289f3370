// Exit requests: refused when only the last window closed, honoured with a
// code or once quit is requested, when they bring the run, the ducking worker
// and the camera down; the virtual devices go only once the loop has ended.
// Against the private sound server, whose devices the exit really removes.
#include <gtest/gtest.h>

#include "app/lifecycle.hpp"
#include "app/state.hpp"
#include "audio/sound_server/sys.hpp"
#include "camera/vcam/shared.hpp"
#include "desktop/shell/shell.hpp"
#include "engine/call_ducking/call_ducking.hpp"
#include "engine/internal.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

using namespace velmora;
using namespace velmora::app;

namespace {

class RunEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PULSE();
    quit_requested().store(false);
    call_ducking::duck_stop.store(false);
    camera_ = vcam::init_vcam_state();
    camera_->stop.store(false);
    // The daemon is shared by the whole run: start from a server with our
    // devices, whatever an earlier program left behind.
    ASSERT_TRUE(sound_server::create_virtual_devices().has_value());
    ASSERT_TRUE(sound_server::virtual_mic_loaded());
  }
  void TearDown() override {
    quit_requested().store(false);
    if (std::getenv("PULSE_SERVER")) sound_server::remove_virtual_devices();
  }
  shell::RunEvent exit_request(std::optional<int> code) {
    shell::RunEvent ev{shell::RunEvent::Kind::ExitRequested, code};
    on_run_event(app_, ev);
    return ev;
  }
  // What an honoured request brought down.
  bool run_brought_down() { return engine::engine_slot(app_)->exiting->is_set(); }
  bool workers_stopped() { return call_ducking::duck_stop.load() && camera_->stop.load(); }

  test::TempDir home_;
  test::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").c_str()};
  shell::Shell app_{shell::AppConfig{}};
  std::shared_ptr<vcam::VcamShared> camera_;
};

TEST_F(RunEvents, LastWindowClosingDoesNotEndTheApplication) {
  EXPECT_TRUE(exit_request(std::nullopt).prevent);
  EXPECT_FALSE(run_brought_down());
  EXPECT_FALSE(workers_stopped());
  EXPECT_TRUE(sound_server::virtual_mic_loaded());
}

TEST_F(RunEvents, ExitWithACodeStopsEverythingThenRemovesDevices) {
  for (int code : {0, 3, shell::kRestartExitCode}) {
    EXPECT_FALSE(exit_request(code).prevent) << code;
    EXPECT_TRUE(run_brought_down()) << code;
    EXPECT_TRUE(workers_stopped()) << code;
  }
  EXPECT_TRUE(sound_server::virtual_mic_loaded());  // only once the loop has ended
  shell::RunEvent done{shell::RunEvent::Kind::Exit};
  on_run_event(app_, done);
  EXPECT_FALSE(sound_server::virtual_mic_loaded());
}

TEST_F(RunEvents, QuitFlagLetsAnyRequestThrough) {
  quit_requested().store(true);
  EXPECT_FALSE(exit_request(std::nullopt).prevent);
  EXPECT_TRUE(run_brought_down());
}

}  // namespace
