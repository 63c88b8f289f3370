// A build configured with neither the web application's address nor the rooms
// site's, as the README builds it (the demo back end), in the real
// application: every module wired as the executable wires it, the real pages
// in real web views under Xvfb with a window manager, the private sound
// server, the stand-in translation server and a status-notifier host playing
// the desktop's panel. Each way to a page of either site (the meeting
// reminder's "Join in the app", the tray's "Make a call…", the profile menu's
// "Open my account on the web") tells the user that the build has no web
// address, and nothing is asked of the native side that could only fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/app/app_under_wm.hpp"
#include "support/desktop/window_manager.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

constexpr const char* kMissing = "This build has no web address set up, so this can't open here.";

class NoWebAddress : public test::AppUnderWindowManagerSuite {
 protected:
  inline static std::mutex mu_;
  // The commands the pages sent that open a page of a site (the meeting window, the browser).
  inline static std::vector<std::string> openings_;

  static void SetUpTestSuite() {
    if (!have_services()) return;
    // The README's build: no address configured, none given by the environment.
    ::unsetenv("VELMORA_WEB_URL");
    ::unsetenv("VELMORA_ROOMS_URL");
    if (!start_window_manager()) return;
    start_suite({.standin = {{"lanes", {{"out", json::array()}, {"in", json::array()}}}},
                 .env = {.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}},
                 .tray_panel = true,
                 .app = {.observe = [](const shell::Invocation& inv) {
                   if (inv.command == "open_meeting" || inv.command == "open_url" || inv.command == "open_web") {
                     std::lock_guard lock(mu_);
                     openings_.push_back(inv.command + " " + inv.args.dump());
                   }
                 }}});
  }

  static std::vector<std::string> openings() {
    std::lock_guard lock(mu_);
    return openings_;
  }
  // The bar's toast says the build has no web address. Each case waits for the
  // toast before it to go, so the one it reads is its own.
  static bool says_missing() {
    return wait_for("main", "return document.querySelector('[data-toast]')?.textContent ?? null",
                    [](const json& v) { return v == kMissing; }) == kMissing;
  }
  static bool toast_gone() {
    return wait_for("main", "return !document.querySelector('[data-toast]')", is_true) == true;
  }
  static bool meeting_window_shows() {
    auto* w = app_->window("meeting");
    return w && w->gtk_window() && w->is_visible();
  }
};

TEST_F(NoWebAddress, EveryWayToTheSitesSaysSoAndNothingOpens) {
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());

  // The demo's meeting in a few minutes: its reminder card offers to join in the application.
  {
    SCOPED_TRACE("the meeting reminder's Join in the app");
    ASSERT_EQ(wait_for("main", press("[data-agenda-soon] [data-agenda-join]"), is_true), true);
    EXPECT_TRUE(says_missing());
    test::picture(win("main"), home(), "no-web-address-join");
    EXPECT_FALSE(meeting_window_shows());
    ASSERT_TRUE(toast_gone());
  }

  // The tray's "Make a call…", clicked as a panel clicks it: the demo back end has no phone to offer.
  {
    SCOPED_TRACE("the tray's Make a call…");
    ASSERT_FALSE(panel_->registered.empty()) << "the tray did not register with the panel";
    const std::string item = panel_->registered.front().first;
    int call_id = -1;
    ASSERT_TRUE(pump_until([&] {
      for (const auto& e : test::read_tray_menu(*panel_, item))
        if (e.label == "Make a call…") call_id = e.id;
      return call_id >= 0;
    })) << "no Make a call… in the tray's menu";
    ASSERT_TRUE(test::click_tray_menu(*panel_, item, call_id));
    EXPECT_TRUE(says_missing());
    EXPECT_TRUE(win("main").is_visible());
    ASSERT_TRUE(toast_gone());
  }

  // The profile menu's "Open my account on the web".
  {
    SCOPED_TRACE("the profile menu's Open my account on the web");
    ASSERT_EQ(wait_for("main", press("[data-profile-open]"), is_true), true);
    ASSERT_EQ(wait_for("main",
                       "const b = [...document.querySelectorAll('[data-profile-card] button')]"
                       ".find(e => e.textContent.trim() === 'Open my account on the web');"
                       " if (!b) return false; b.click(); return true;",
                       is_true),
              true);
    EXPECT_TRUE(says_missing());
  }

  // Nothing went to the native side to open: it would have refused, or opened an address the build does not have.
  EXPECT_EQ(openings(), std::vector<std::string>{});
}

}  // namespace
