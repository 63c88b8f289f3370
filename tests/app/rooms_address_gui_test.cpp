// The demo back end with a rooms site given by the environment
// (VELMORA_ROOMS_URL, a loopback HTTP server playing the rooms site) and no
// web address, in the real application: every module wired as the executable
// wires it, the real pages in real web views under Xvfb with a window manager.
// The views and the meeting window take the same address: the meeting
// reminder's "Join in the app" opens the meeting window on the room's page of
// that site, while what needs the web application still says the build has no
// web address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/loopback/http_server.hpp"
#include "support/desktop/window_manager.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

constexpr const char* kMeeting = "dmo-upcm-one";  // the demo's meeting a few minutes ahead

class RoomsAddress : public test::InProcessAppSuite {
 protected:
  inline static test::WindowManager* wm_ = nullptr;
  inline static test::HttpServer* rooms_ = nullptr;

  static void SetUpTestSuite() {
    if (!have_services()) return;
    rooms_ = new test::HttpServer();
    rooms_->set_fallback([](const test::HttpRequest&) {
      test::HttpResponse r;
      r.content_type = "text/html; charset=utf-8";
      r.body = "<!doctype html><title>Alinhamento semanal</title><body>Room</body>";
      return r;
    });
    ::unsetenv("VELMORA_WEB_URL");
    wm_ = new test::WindowManager();
    if (!wm_->running()) return;
    start_suite({.standin = {{"lanes", {{"out", json::array()}, {"in", json::array()}}}},
                 .env = {.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}},
                         .vars = {{"VELMORA_ROOMS_URL", rooms_->base_url() + "/"}}}});
  }
  static void TearDownTestSuite() {
    InProcessAppSuite::TearDownTestSuite();
    delete wm_;
    wm_ = nullptr;
    if (rooms_) rooms_->stop();
  }
  void SetUp() override {
    ASSERT_NE(wm_, nullptr);
    VELMORA_REQUIRE_WINDOW_MANAGER(*wm_);
    require_app();
  }
};

TEST_F(RoomsAddress, TheReminderJoinsOnTheRoomsSiteAndTheWebPageStillSaysItIsMissing) {
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
  EXPECT_EQ(eval("main", "return (await __VELMORA__.invoke('app_info', {})).roomsUrl"), rooms_->base_url());

  ASSERT_EQ(wait_for("main", press("[data-agenda-soon] [data-agenda-join]"), is_true), true);
  auto shows = [] {
    auto* w = app_->window("meeting");
    return w && w->gtk_window() && w->is_visible();
  };
  ASSERT_TRUE(pump_until(shows)) << "no meeting window";
  ASSERT_TRUE(test::wait_loaded(win("meeting")));
  EXPECT_EQ(win("meeting").current_uri(), rooms_->base_url() + "/" + kMeeting + "?embed=app");

  // The profile menu's web page needs the web application, which this build does not have.
  ASSERT_EQ(wait_for("main", press("[data-profile-open]"), is_true), true);
  ASSERT_EQ(wait_for("main",
                     "const b = [...document.querySelectorAll('[data-profile-card] button')]"
                     ".find(e => e.textContent.trim() === 'Open my account on the web');"
                     " if (!b) return false; b.click(); return true;",
                     is_true),
            true);
  EXPECT_EQ(
      wait_for("main", "return document.querySelector('[data-toast]')?.textContent ?? null",
               [](const json& v) { return v == "This build has no web address set up, so this can't open here."; }),
      "This build has no web address set up, so this can't open here.");
}

}  // namespace
