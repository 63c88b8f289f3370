// What the bar shows is what its page paints now: after a panel of the bar is
// scrolled down and back, the bar's picture is the one it had before the
// scroll, and the one a full repaint (the window hidden and shown) gives.
//
// Disabled while the fault stands. Drawn without compositing (no graphics
// card), the web engine paints each changed area of a transparent page over
// the picture it drew there before and never clears it, so the scrolled-away
// rows stay faintly under the panel's half-transparent cards (and hiding and
// showing the window does not clear them either). The same test passes with
// the web views composited, at about twice the bar's drawing cost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "desktop/shell/gui_support.hpp"
#include "support/app_in_process.hpp"
#include "support/window_picture.hpp"

using namespace velmora;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

class BarPaint : public test::InProcessAppSuite {
 protected:
  static void SetUpTestSuite() {
    if (!have_services()) return;
    if (!start_standin(json{{"lanes", {{"out", json::array()}, {"in", json::array()}}}})) return;
    use_environment({.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}});
    app_ = test::start_app_in_process();
  }
  void SetUp() override { require_app(); }

  // The page has drawn two more frames since the test changed it.
  static void drawn(shell::Window& w) {
    ASSERT_TRUE(run_js(w,
                       "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                       "return true;"));
  }
  static test::Picture picture_of(shell::Window& w) {
    test::Picture p;
    pump_until([&] { return (p = test::grab(w)).painted(); });
    return p;
  }
  // Pixels that differ by more than rounding in some channel.
  static int differing(const test::Picture& a, const test::Picture& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > 2) {
          ++n;
          break;
        }
    return n;
  }
};

TEST_F(BarPaint, DISABLED_AScrolledPanelLeavesNoOldPictureBehind) {
  ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); }));
  ASSERT_EQ(wait_for("login", set_input("input[type=email]", "ana@example.com"), is_true), true);
  ASSERT_EQ(eval("login", "document.querySelector('input[type=email]').form.requestSubmit(); return true;"), true);
  ASSERT_EQ(wait_for("login", set_input("[data-code-form=email] input", "12345678"), is_true), true);
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible() && !win("login").is_visible(); }));
  ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-primary]:not([disabled])')", is_true), true);
  // The settings in the bar, as the tray's "Settings…" opens them.
  app_->emit("vt://settings-panel", nullptr);
  const std::string scroller = "document.querySelector('[data-settings-panel] [data-pop-scroll]')";
  ASSERT_EQ(wait_for("main", "return !!" + scroller + " && " + scroller + ".scrollHeight > 1000", is_true), true);
  shell::Window& bar = win("main");
  test::picture(bar, home(), "bar-paint-before");
  const test::Picture before = picture_of(bar);

  for (int y : {300, 700, 1200, 0}) {
    ASSERT_EQ(eval("main", scroller + ".scrollTop = " + std::to_string(y) + "; return true"), true);
    drawn(bar);
  }
  const test::Picture scrolled = picture_of(bar);
  test::save_picture(scrolled, home(), "bar-paint-scrolled");

  bar.hide();
  ASSERT_TRUE(pump_until([&] { return !bar.is_visible(); }));
  bar.show();
  drawn(bar);
  const test::Picture repainted = picture_of(bar);
  test::save_picture(repainted, home(), "bar-paint-repainted");

  EXPECT_EQ(differing(scrolled, before), 0);
  EXPECT_EQ(differing(scrolled, repainted), 0);
}

}  // namespace
