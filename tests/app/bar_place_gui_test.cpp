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
#include "support/app/app_under_wm.hpp"
#include "support/desktop/window_manager.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

class BarPlace : public test::AppUnderWindowManagerSuite {
 protected:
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

// Dragged near the screen's bottom edge, the bar opens its language card on
// the screen: the card's bottom stays above the work area's bottom.
TEST_F(BarPlace, ACardOfABarDraggedLowStaysOnScreen) {
  if (!win("main").is_visible()) sign_in();
  ASSERT_FALSE(HasFatalFailure());
  const std::string chip =
      "[...document.querySelectorAll('[data-island] button')]"
      ".find(e => e.textContent.includes('EN') && e.textContent.includes('PT'))";
  const std::string open_card = "const b = " + chip + "; if (!b) return false; b.click(); return true";
  // No panel or card open (the language card takes the place of one, and closes).
  ASSERT_EQ(wait_for("main", open_card, is_true), true);
  ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-lang-card]')", is_true), true);
  ASSERT_EQ(eval("main", press("[data-lang-card] [data-card-close]")), true);
  ASSERT_TRUE(pump_until([&] { return win("main").outer_size()->second < 400; })) << win("main").outer_size()->second;
  auto mon = windows::primary_monitor();
  ASSERT_TRUE(mon);
  const int bottom = mon->work_area.y + static_cast<int>(mon->work_area.h);
  // Its top-centre 160 pixels above the bottom, as a drag leaves it.
  const int px = mon->work_area.x + static_cast<int>(mon->work_area.w) / 2, py = bottom - 160;
  windows::save_bar_point(*app_, px - win("main").outer_size()->first / 2, py, px, py);
  windows::place_bar(*app_, load_settings(*app_));
  // The window comes down to the bottom edge (all of it on the screen).
  ASSERT_TRUE(pump_until([&] {
    return win("main").outer_position()->second + win("main").outer_size()->second >= bottom - 40;
  })) << win("main").outer_position()->second
      << " + " << win("main").outer_size()->second;
  ASSERT_EQ(wait_for("main", open_card, is_true), true);
  ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-lang-card]')", is_true), true);
  // Where the card's bottom is on the screen, once the window holds still.
  auto card_bottom = [&] {
    const json b = eval("main",
                        "const c = document.querySelector('[data-lang-card]')?.closest('[data-pop-card]');"
                        "return c ? Math.round(c.getBoundingClientRect().bottom * devicePixelRatio) : null");
    auto pos = win("main").outer_position();
    return b.is_number() && pos ? pos->second + b.get<int>() : INT32_MAX;
  };
  int last = INT32_MIN;
  EXPECT_TRUE(pump_until(
      [&] {
        const int now = card_bottom();
        const bool still = now == last;
        last = now;
        return still && now <= bottom;
      },
      std::chrono::seconds(15)))
      << "the card's bottom at " << last << ", the work area's at " << bottom;
  test::picture(win("main"), home(), "bar-low-card");
  ASSERT_EQ(eval("main", press("[data-lang-card] [data-card-close]")), true);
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
