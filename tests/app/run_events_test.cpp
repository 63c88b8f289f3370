// Exit requests: refused when only the last window closed, honoured with a
// code or once quit is requested; the virtual devices go at the exit.
#include <gtest/gtest.h>

#include "app/hooks.hpp"
#include "app/lifecycle.hpp"
#include "app/state.hpp"
#include "desktop/shell/shell.hpp"

using namespace velmora;
using namespace velmora::app;

namespace {

// Drives on_run_event with hand-made events while the hooks it calls are replaced by counters, so
// no engine, camera or sound server is touched. Each test gets a new fixture, so its counts start
// at zero.
struct Counts {
  int stop_engine = 0, duck = 0, camera = 0, removed = 0;
};

class RunEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before the overrides: the lambdas below capture this fixture and would dangle if left
    // in hooks() after the test.
    saved_ = hooks();
    quit_requested().store(false);
    hooks().stop_engine = [this](AppHandle&) { ++c_.stop_engine; };
    hooks().stop_duck_worker_and_wait = [this] { ++c_.duck; };
    hooks().stop_camera = [this] { ++c_.camera; };
    hooks().remove_virtual_devices = [this] { ++c_.removed; };
  }
  void TearDown() override {
    hooks() = saved_;
    quit_requested().store(false);
  }
  shell::RunEvent exit_request(std::optional<int> code) {
    shell::RunEvent ev{shell::RunEvent::Kind::ExitRequested, code};
    // The verdict comes back in ev.prevent, so the event is a named variable, returned after the
    // call.
    on_run_event(app_, ev);
    return ev;
  }
  shell::Shell app_{shell::AppConfig{}};
  Hooks saved_;
  Counts c_;
};

TEST_F(RunEvents, LastWindowClosingDoesNotEndTheApplication) {
  EXPECT_TRUE(exit_request(std::nullopt).prevent);
  EXPECT_EQ(c_.stop_engine, 0);
  EXPECT_EQ(c_.removed, 0);
}

TEST_F(RunEvents, ExitWithACodeStopsEverythingThenRemovesDevices) {
  // Code 0 counts as a code, unlike nullopt. Nothing is reset between requests, so three honoured
  // ones bring each stop counter to 3.
  for (int code : {0, 3, shell::kRestartExitCode}) {
    EXPECT_FALSE(exit_request(code).prevent) << code;
  }
  EXPECT_EQ(c_.stop_engine, 3);
  EXPECT_EQ(c_.duck, 3);
  EXPECT_EQ(c_.camera, 3);
  EXPECT_EQ(c_.removed, 0);  // only once the loop has ended
  shell::RunEvent done{shell::RunEvent::Kind::Exit};
  on_run_event(app_, done);
  EXPECT_EQ(c_.removed, 1);
}

TEST_F(RunEvents, QuitFlagLetsAnyRequestThrough) {
  // With the flag set, the same code-less request that the first test sees refused goes through.
  quit_requested().store(true);
  EXPECT_FALSE(exit_request(std::nullopt).prevent);
  EXPECT_EQ(c_.stop_engine, 1);
}

}  // namespace
