// Where the bar comes back in the real application under a window manager
// (Openbox places a window it is asked to show unless the window says where it
// stands): after signing out and in again, the bar stands at its anchor.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

#include "app/focus.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/windows/bar.hpp"
#include "desktop/windows/geometry.hpp"
#include "storage/settings/store.hpp"
#include "support/app_in_process.hpp"
#include "support/window_manager.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

class BarPlace : public test::InProcessAppSuite {
 protected:
  inline static test::WindowManager* wm_ = nullptr;

  static void SetUpTestSuite() {
    if (!have_services()) return;
    if (!start_standin(json{{"lanes", {{"out", json::array()}, {"in", json::array()}}}})) return;
    use_environment({.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}});
    // The window manager is there before the application, as on a desktop.
    wm_ = new test::WindowManager();
    if (!wm_->running()) return;
    app_ = test::start_app_in_process();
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

  static void sign_in() {
    ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); }));
    ASSERT_EQ(wait_for("login", set_input("input[type=email]", "ana@example.com"), is_true), true);
    ASSERT_EQ(eval("login", "document.querySelector('input[type=email]').form.requestSubmit(); return true;"), true);
    ASSERT_EQ(wait_for("login", set_input("[data-code-form=email] input", "12345678"), is_true), true);
    ASSERT_TRUE(pump_until([&] { return win("main").is_visible() && !win("login").is_visible(); }));
  }

  // Where the anchor "top-center" puts the bar at its present size.
  static std::pair<int, int> anchor_place() {
    auto mon = windows::primary_monitor();
    auto size = win("main").outer_size();
    if (!mon || !size) return {INT32_MIN, INT32_MIN};
    return windows::anchor_position("top-center", mon->rect, mon->scale, size->first / mon->scale);
  }
  // Whether the bar's visible shape holds the window's point (logical pixels).
  static bool bar_shows(int x, int y) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win("main").gtk_window()));
    int n = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), ShapeBounding, &n, &ordering);
    bool in = false;
    for (int i = 0; i < n; ++i)
      in = in || (x >= r[i].x && y >= r[i].y && x < r[i].x + r[i].width && y < r[i].y + r[i].height);
    if (r) XFree(r);
    return in;
  }
  static bool at_anchor() {
    auto p = win("main").outer_position();
    return p && *p == anchor_place();
  }
};

TEST_F(BarPlace, ASecondSignInBringsTheBarBackToItsAnchor) {
  sign_in();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(pump_until(at_anchor)) << win("main").outer_position()->first << ","
                                     << win("main").outer_position()->second;
  // The tray's sign-out, confirmed: the sign-in window is told, and signs out.
  app_->emit_to("login", "vt://sign-out", nullptr);
  ASSERT_TRUE(pump_until([&] { return !win("main").is_visible() && win("login").is_visible(); }));
  // A fresh form (the one signed out with may still hold the last sign-in's code).
  win("login").load_url(win("login").current_uri());
  ASSERT_TRUE(test::wait_loaded(win("login")));
  sign_in();
  ASSERT_FALSE(HasFatalFailure());
  // The window manager has framed the bar again and left it where it stands.
  EXPECT_TRUE(pump_until(at_anchor, std::chrono::seconds(10)))
      << win("main").outer_position()->first << "," << win("main").outer_position()->second << " against "
      << anchor_place().first << "," << anchor_place().second;
  EXPECT_EQ(load_settings(*app_).barAnchor, "top-center");
}

// Hidden from the island with a card open and shown again from the tray: the
// bar's top stays at its anchor whatever its height then.
TEST_F(BarPlace, ShownAgainWithACardOpenItKeepsItsAnchor) {
  if (!win("main").is_visible()) sign_in();
  ASSERT_FALSE(HasFatalFailure());
  const int before = win("main").outer_size()->second;
  app_->emit("vt://settings-panel", nullptr);
  ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-settings-panel]')", is_true), true);
  ASSERT_TRUE(pump_until([&] { return win("main").outer_size()->second > before && at_anchor(); }));
  ASSERT_EQ(eval("main", "await __VELMORA__.invoke('hide_bar', {}); return true"), true);
  ASSERT_TRUE(pump_until([&] { return !win("main").is_visible(); }));
  app::show_main_window(*app_);
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible(); }));
  EXPECT_TRUE(pump_until(at_anchor, std::chrono::seconds(10)))
      << win("main").outer_position()->first << "," << win("main").outer_position()->second << " against "
      << anchor_place().first << "," << anchor_place().second;
}

// Without a compositing manager the window system shows the bar's transparent
// margin black, over whatever lies under it: there the bar is cut to what its
// page draws. With one, the margin is clear and the bar keeps its whole shape.
TEST_F(BarPlace, OnlyWhatTheBarDrawsCoversTheDesktopWithoutACompositor) {
  if (!win("main").is_visible()) sign_in();
  ASSERT_FALSE(HasFatalFailure());
  const json island = eval("main",
                           "const b = document.querySelector('[data-island]').getBoundingClientRect();"
                           "return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];");
  ASSERT_TRUE(island.is_array());
  const int ix = island[0], iy = island[1];
  EXPECT_TRUE(pump_until([&] { return bar_shows(ix, iy) && !bar_shows(2, 2); }))
      << "the bar is not cut to what it draws";

  // A compositing manager starts: the margin is clear again, the bar whole.
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>("xcompmgr"), nullptr};
  if (posix_spawnp(&pid, "xcompmgr", nullptr, nullptr, argv, environ) != 0) {
    if (test::services_expected()) FAIL() << "xcompmgr did not start";
    GTEST_SKIP() << "no compositing manager (xcompmgr) on this machine";
  }
  EXPECT_TRUE(pump_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
  EXPECT_TRUE(pump_until([&] { return bar_shows(ix, iy) && bar_shows(2, 2); })) << "the bar is still cut";
  ::kill(pid, SIGTERM);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

}  // namespace
