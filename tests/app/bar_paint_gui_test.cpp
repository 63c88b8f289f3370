// What the bar shows is what its page paints now: after a panel of the bar is
// scrolled down and back, the bar's picture is the one it had before the
// scroll, and the one a full repaint (the window hidden and shown) gives; with
// and without a compositing manager, and after one has started or quit. Its
// transparency is its window's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/desktop/compositing_manager.hpp"
#include "support/desktop/window_picture.hpp"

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

  struct Box {
    int x = 0, y = 0, w = 0, h = 0;
  };
  // Pixels inside `box` that differ by more than rounding in some channel
  // (the first few added to `where`, with both colours).
  static int differing(const test::Picture& a, const test::Picture& b, Box box, std::string& where) {
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = std::max(0, box.y); y < std::min(a.height, box.y + box.h); ++y)
      for (int x = std::max(0, box.x); x < std::min(a.width, box.x + box.w); ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
        for (int c = 0; c < 3; ++c)
          if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > 2) {
            if (++n <= 8)
              where += fmt::format(" ({},{}: {:02x}{:02x}{:02x} against {:02x}{:02x}{:02x})", x, y, a.rgb[i],
                                   a.rgb[i + 1], a.rgb[i + 2], b.rgb[i], b.rgb[i + 1], b.rgb[i + 2]);
            break;
          }
      }
    return n;
  }

  // The settings panel's scrolling box in the window, in pixels.
  static Box panel_box() {
    const json r = eval("main",
                        "const b = document.querySelector('[data-settings-panel] [data-pop-scroll]')"
                        ".getBoundingClientRect(), s = devicePixelRatio;"
                        "return [b.x * s, b.y * s, b.width * s, b.height * s].map(Math.round);");
    if (!r.is_array()) return {};
    return {r[0], r[1], r[2], r[3]};
  }

  // What the window shows once its picture has caught up with the page (the
  // same two frames apart) and nothing in the page is in a transition that
  // ends (on a busy machine two pictures may agree while one is still to run).
  static test::Picture settled(const std::string& name) {
    shell::Window& bar = win("main");
    test::Picture shown, again;
    EXPECT_TRUE(pump_until([&] {
      if (eval("main",
               "return document.getAnimations().some(a => a.playState === 'running' &&"
               " Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))") != false)
        return false;
      drawn(bar);
      shown = test::grab(bar);
      drawn(bar);
      again = test::grab(bar);
      return shown.painted() && shown.rgb == again.rgb;
    })) << "the window's picture did not settle";
    test::save_picture(shown, home(), "bar-paint-" + name);
    return shown;
  }

  // The settings panel scrolled down and back, then the bar hidden and shown
  // (which repaints it whole): each time the panel looks as it did before the
  // scroll.
  static void scroll_and_compare(const std::string& name) {
    const std::string scroller = "document.querySelector('[data-settings-panel] [data-pop-scroll]')";
    shell::Window& bar = win("main");
    const Box box = panel_box();
    ASSERT_GT(box.w * box.h, 0);
    const test::Picture before = settled(name + "-before");
    for (int y : {300, 700, 1200, 0}) {
      ASSERT_EQ(eval("main", scroller + ".scrollTop = " + std::to_string(y) + "; return true"), true);
      drawn(bar);
    }
    std::string where;
    EXPECT_EQ(differing(settled(name + "-scrolled"), before, box, where), 0) << "scrolled down and back:" << where;
    bar.hide();
    ASSERT_TRUE(pump_until([&] { return !bar.is_visible(); }));
    bar.show();
    where.clear();
    EXPECT_EQ(differing(settled(name + "-shown-again"), before, box, where), 0) << "hidden and shown again:" << where;
  }
};

TEST_F(BarPaint, AScrolledPanelLeavesNoOldPictureBehind) {
  ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); }));
  ASSERT_EQ(wait_for("login", set_input("input[type=email]", "ana@example.com"), is_true), true);
  ASSERT_EQ(eval("login", "document.querySelector('input[type=email]').form.requestSubmit(); return true;"), true);
  ASSERT_EQ(wait_for("login", set_input("[data-code-form=email] input", "12345678"), is_true), true);
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible() && !win("login").is_visible(); }));
  ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-primary]:not([disabled])')", is_true), true);
  // The settings in the bar, as the tray's "Settings…" opens them.
  app_->emit("vt://settings-panel", nullptr);
  ASSERT_EQ(wait_for("main",
                     "const s = document.querySelector('[data-settings-panel] [data-pop-scroll]');"
                     "return !!s && s.scrollHeight > 1000",
                     is_true),
            true);
  {
    SCOPED_TRACE("without a compositing manager");
    scroll_and_compare("plain");
  }

  test::CompositingManager compositor;
  if (!compositor.running()) {
    if (test::services_expected()) FAIL() << "xcompmgr did not start";
    GTEST_SKIP() << "no compositing manager (xcompmgr) on this machine";
  }
  ASSERT_TRUE(pump_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
  // The other transparent window, switched while hidden, still answers.
  EXPECT_EQ(eval("login", "return true"), true);
  {
    SCOPED_TRACE("with a compositing manager");
    scroll_and_compare("composited");
  }
  compositor.stop();
  EXPECT_TRUE(pump_until([] { return !gdk_screen_is_composited(gdk_screen_get_default()); }))
      << "the toolkit did not notice the compositing manager quit";
  {
    SCOPED_TRACE("after the compositing manager quit");
    scroll_and_compare("plain-again");
  }
}

// The bar's transparency is drawn by its window, over the page's opaque
// picture: the brightest of the island's white shows at the set opacity, as it
// did when the page drew it, and the page itself draws at full opacity. Only a
// compositing manager draws a window's transparency: the page hears whether the
// screen has one, and offers its transparency only then. Without one the
// window refuses an opacity and stays opaque, and the page does not dim itself.
TEST_F(BarPaint, TheBarsTransparencyIsDrawnByItsWindowWhereTheScreenComposites) {
  if (!win("main").is_visible()) {
    ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
  }
  GtkWidget* window = GTK_WIDGET(win("main").gtk_window());
  const std::string told = "return __VELMORA__.window.isComposited()";
  const std::string page_opacity = "return getComputedStyle(document.querySelector('[data-bar-content]')).opacity";
  const auto opaque = [&] {
    EXPECT_EQ(wait_for("main", page_opacity, [](const json& v) { return v == "1"; }), "1");
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_opacity(window) == 1.0; }))
        << "the window's opacity is " << gtk_widget_get_opacity(window);
  };
  EXPECT_EQ(wait_for("main", told, [](const json& v) { return v == false; }), false);
  opaque();
  test::CompositingManager compositor;
  if (!compositor.running()) {
    if (test::services_expected()) FAIL() << "xcompmgr did not start";
    GTEST_SKIP() << "no compositing manager (xcompmgr) on this machine";
  }
  ASSERT_EQ(wait_for("main", told, is_true), true) << "the page did not hear of the compositing manager";
  const auto brightest = [](const test::Picture& p) {
    return p.rgb.empty() ? -1 : int(*std::max_element(p.rgb.begin(), p.rgb.end()));
  };
  const auto window_at = [&](int percent) {
    return pump_until([&] { return std::abs(gtk_widget_get_opacity(window) - percent / 100.0) < 0.01; });
  };
  for (int percent : {85, 60}) {
    SCOPED_TRACE(percent);
    // Ctrl with the wheel, a step of 5 down each, each once the one before has reached the window.
    for (int step = 85; step > percent; step -= 5) {
      ASSERT_EQ(eval("main",
                     "window.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, ctrlKey: true, cancelable: true }));"
                     "return true;"),
                true);
      ASSERT_TRUE(window_at(step - 5)) << "the window's opacity is " << gtk_widget_get_opacity(window);
    }
    ASSERT_TRUE(window_at(percent)) << "the window's opacity is " << gtk_widget_get_opacity(window);
    EXPECT_EQ(wait_for("main", page_opacity, [](const json& v) { return v == "1"; }), "1");
    EXPECT_NEAR(brightest(settled("opacity-" + std::to_string(percent))), std::lround(255 * percent / 100.0), 3);
  }
  compositor.stop();
  EXPECT_EQ(wait_for("main", told, [](const json& v) { return v == false; }), false)
      << "the page did not hear that the compositing manager quit";
  opaque();
}

}  // namespace
