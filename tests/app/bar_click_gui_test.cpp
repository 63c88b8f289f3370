// The bar's first click in the real application under a window manager: with
// another window focused, one click on a control of the bar acts (the window
// manager, the click-through shape and the web view all see the same click).
//
// Disabled while the fault stands: the bar takes the pointer at the chip (its
// input shape holds the point), yet the one click does not open the language
// card, and the page sees no motion of the pointer over the bar afterwards
// either; on some runs the bar does not take the pointer at all within 30 s.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "desktop/shell/gui_support.hpp"
#include "support/app_in_process.hpp"
#include "support/window_manager.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

class BarClick : public test::InProcessAppSuite {
 protected:
  inline static test::WindowManager* wm_ = nullptr;

  static void SetUpTestSuite() {
    if (!have_services()) return;
    if (!start_standin(json{{"lanes", {{"out", json::array()}, {"in", json::array()}}}})) return;
    use_environment({.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}});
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

  // Whether the bar's input shape holds the desktop point (device pixels): a
  // press there reaches the bar, not the window under it.
  static bool takes_pointer_at(int x, int y) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win("main").gtk_window()));
    Display* d = GDK_WINDOW_XDISPLAY(gw);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    int n = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d, GDK_WINDOW_XID(gw), ShapeInput, &n, &ordering);
    bool in = false;
    for (int i = 0; i < n; ++i)
      in =
          in || (x - ox >= r[i].x && y - oy >= r[i].y && x - ox < r[i].x + r[i].width && y - oy < r[i].y + r[i].height);
    if (r) XFree(r);
    return in;
  }

  static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

  // The centre of the page's element on the screen (device pixels).
  static std::pair<int, int> on_screen(const char* label, const std::string& selector) {
    const json r = eval(label, "const e = document.querySelector('" + selector +
                                   "'); if (!e) return null; const b = e.getBoundingClientRect();"
                                   "return [b.x + b.width / 2, b.y + b.height / 2];");
    if (!r.is_array()) return {-1, -1};
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win(label).gtk_window()));
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    return {ox + static_cast<int>(std::lround(r[0].get<double>())),
            oy + static_cast<int>(std::lround(r[1].get<double>()))};
  }
};

TEST_F(BarClick, DISABLED_TheFirstClickAfterAnotherWindowHadTheFocusActs) {
  ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); }));
  ASSERT_EQ(wait_for("login", set_input("input[type=email]", "ana@example.com"), is_true), true);
  ASSERT_EQ(eval("login", "document.querySelector('input[type=email]').form.requestSubmit(); return true;"), true);
  ASSERT_EQ(wait_for("login", set_input("[data-code-form=email] input", "12345678"), is_true), true);
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible() && !win("login").is_visible(); }));
  // The language chip of the collapsed island, marked for the rounds below.
  const std::string mark =
      "const b = [...document.querySelectorAll('[data-compact=pill] button')]"
      ".find(e => e.textContent.includes('EN') && e.textContent.includes('PT'));"
      "if (!b) return false; b.dataset.testChip = ''; return true;";

  // Another application's window, below the bar, where the user worked last.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(other), 800, 500);
  gtk_window_move(GTK_WINDOW(other), 300, 300);
  gtk_widget_show(other);

  const std::string chip = "[data-test-chip]";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(wait_for("main", mark, is_true), true);
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(other)); }));
    // The user's hand on the chip: the bar takes the pointer there (its click-through shape follows it).
    const auto [x, y] = on_screen("main", chip);
    ASSERT_TRUE(run("xdotool mousemove " + std::to_string(x - 40) + " " + std::to_string(y + 60)));
    ASSERT_TRUE(run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)));
    ASSERT_TRUE(pump_until([&] { return takes_pointer_at(x, y); })) << "the bar did not take the pointer";
    // One click.
    ASSERT_TRUE(run("xdotool click 1"));
    EXPECT_EQ(
        wait_for("main", "return !!document.querySelector('[data-lang-card]')", is_true, std::chrono::seconds(10)),
        true);
    // Closed again for the next round.
    ASSERT_EQ(eval("main", press("[data-lang-card] [data-card-close]")), true);
    ASSERT_EQ(wait_for("main", "return !document.querySelector('[data-lang-card]')", is_true), true);
  }
  gtk_widget_destroy(other);
}

}  // namespace
