// The bar's first click in the real application under a window manager: with
// another window focused, one click on a control of the bar acts (the window
// manager, the click-through shape and the web view all see the same click).
// The click comes where the control is once the bar holds still and the X
// server finds the bar under the pointer: the bar grows and is placed again as
// cards come and go (a meeting reminder of the demo back end among them), and
// the window manager follows the bar's input shape on its frame a moment
// after the bar changed it.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "desktop/shell/gui_support.hpp"
#include "support/app_under_wm.hpp"
#include "support/window_manager.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

class BarClick : public test::AppUnderWindowManagerSuite {
 protected:
  // Whether the X server finds the bar's window under the pointer (through
  // the window manager's frame and both input shapes): a press now reaches the
  // bar, not the window under it.
  static bool bar_under_pointer() {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win("main").gtk_window()));
    Display* d = GDK_WINDOW_XDISPLAY(gw);
    const ::Window bar = GDK_WINDOW_XID(gw);
    ::Window at = DefaultRootWindow(d), root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    while (XQueryPointer(d, at, &root, &child, &rx, &ry, &wx, &wy, &mask) && child) {
      if (child == bar) return true;
      at = child;
    }
    return false;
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

  // The user's hand on the element: the pointer comes from below-left onto it,
  // the bar takes the pointer there, and the element is still there.
  static bool aim_at(const std::string& selector) {
    const auto at = on_screen("main", selector);
    if (at.first < 0) return false;
    const auto [x, y] = at;
    if (!run("xdotool mousemove " + std::to_string(x - 40) + " " + std::to_string(y + 60)) ||
        !run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)))
      return false;
    return pump_until(bar_under_pointer, std::chrono::seconds(10)) && on_screen("main", selector) == at;
  }
  // Another application's window has the focus.
  static void focus_elsewhere(GtkWidget* other) {
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(other)); }));
  }
};

TEST_F(BarClick, TheFirstClickAfterAnotherWindowHadTheFocusActs) {
  ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); }));
  ASSERT_EQ(wait_for("login", set_input("input[type=email]", "ana@example.com"), is_true), true);
  ASSERT_EQ(eval("login", "document.querySelector('input[type=email]').form.requestSubmit(); return true;"), true);
  ASSERT_EQ(wait_for("login", set_input("[data-code-form=email] input", "12345678"), is_true), true);
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible() && !win("login").is_visible(); }));
  // The language chip of the island (the collapsed pill's first, then the
  // open island's), marked for the rounds below.
  const std::string mark =
      "const b = [...document.querySelectorAll('[data-island] button')]"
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
    ASSERT_NO_FATAL_FAILURE(focus_elsewhere(other));
    ASSERT_TRUE(pump_until([&] { return aim_at(chip); })) << "the chip did not come under the pointer";
    // One click.
    ASSERT_TRUE(run("xdotool click 1"));
    EXPECT_EQ(
        wait_for("main", "return !!document.querySelector('[data-lang-card]')", is_true, std::chrono::seconds(10)),
        true);
    // Closed again for the next round.
    ASSERT_EQ(eval("main", press("[data-lang-card] [data-card-close]")), true);
    ASSERT_EQ(wait_for("main", "return !document.querySelector('[data-lang-card]')", is_true), true);
  }

  // The primary button the same way: one click starts translating.
  ASSERT_NO_FATAL_FAILURE(focus_elsewhere(other));
  ASSERT_TRUE(pump_until([&] { return aim_at("[data-primary]:not([disabled])"); }))
      << "Translate did not come under the pointer";
  ASSERT_TRUE(run("xdotool click 1"));
  EXPECT_EQ(wait_for(
                "main", "return document.querySelector('[data-primary]')?.dataset.primary ?? null",
                [](const json& v) { return v == "live"; }, std::chrono::seconds(60)),
            "live");
  gtk_widget_destroy(other);
}

}  // namespace
