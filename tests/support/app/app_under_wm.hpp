#pragma once
// The real application in this process on a desktop with a window manager
// (Openbox, started before the application as on a desktop), the loopback
// translation stand-in with two quiet lanes, and a user past the first run
// who speaks English to Portuguese: what the bar's placement, click and
// screen-reader tests start from.
#include <gtest/gtest.h>

#include "base/common/json.hpp"
#include "support/app/app_in_process.hpp"
#include "support/desktop/window_manager.hpp"

namespace velmora::test {

class AppUnderWindowManagerSuite : public InProcessAppSuite {
 protected:
  inline static WindowManager* wm_ = nullptr;

  static void SetUpTestSuite() {
    if (!have_services()) return;
    if (!start_standin(json{{"lanes", {{"out", json::array()}, {"in", json::array()}}}})) return;
    use_environment({.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}});
    if (!start_window_manager()) return;
    app_ = start_app_in_process();
  }
  // The window manager, before the application; false when it did not come
  // (each test then says so). A suite that starts the application its own way
  // calls this first from its SetUpTestSuite and keeps the tear-down and the
  // tests' set-up below.
  static bool start_window_manager() {
    wm_ = new WindowManager();
    return wm_->running();
  }
  static void TearDownTestSuite() {
    InProcessAppSuite::TearDownTestSuite();
    delete wm_;
    wm_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(wm_, nullptr);
    VELMORA_REQUIRE_WINDOW_MANAGER(*wm_);
    require_app();
  }
};

}  // namespace velmora::test
