// The interface-language list on a short screen, in the real application under
// a window manager: the settings window's "App language" drop-down sits just
// above the bottom of the work area (a panel along the bottom takes the rest of
// the screen, as on a small laptop's). Its list opens within the work area, and
// every language in it is reached with the keyboard and with the mouse (the
// wheel, then a click) as a user reaches them.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_under_wm.hpp"
#include "support/desktop/window_manager.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int bottom() const { return y + h; }
  bool holds(const Rect& o) const { return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.bottom() <= bottom(); }
  std::string show() const {
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
  }
};

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// What the pointer and the keyboard sent has reached the toolkit and been handled: the server has
// answered a round trip (so the events before it are here), and the loop has run them.
void settle() {
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

GdkMonitor* monitor() {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  return m ? m : gdk_display_get_monitor(d, 0);
}

Rect work_area() {
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor(), &r);
  return {r.x, r.y, r.width, r.height};
}

Rect screen_rect_of(GdkWindow* w) {
  Rect r;
  gdk_window_get_origin(w, &r.x, &r.y);
  r.w = gdk_window_get_width(w);
  r.h = gdk_window_get_height(w);
  return r;
}

// A panel along the bottom of the screen that keeps `height` pixels for itself:
// the work area ends above it.
class BottomPanel {
 public:
  explicit BottomPanel(int height) {
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor(), &g);
    const int sw = g.x + g.width, sh = g.y + g.height;
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(win_), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(GTK_WINDOW(win_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(win_), sw, height);
    gtk_window_move(GTK_WINDOW(win_), 0, sh - height);
    gtk_widget_realize(win_);
    GdkWindow* gw = gtk_widget_get_window(win_);
    const gulong partial[12] = {0, 0, 0, static_cast<gulong>(height), 0, 0, 0, 0, 0, 0, 0, static_cast<gulong>(sw - 1)};
    gdk_property_change(gw, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(partial), 12);
    gdk_property_change(gw, gdk_atom_intern_static_string("_NET_WM_STRUT"), gdk_atom_intern_static_string("CARDINAL"),
                        32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(partial), 4);
    gtk_widget_show(win_);
  }
  ~BottomPanel() { gtk_widget_destroy(win_); }

 private:
  GtkWidget* win_;
};

// The list a drop-down opens: a popup window of the kind a combo box's list is.
GtkWindow* open_list() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(w)) &&
        gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_COMBO)
      found = w;
  }
  g_list_free(all);
  return found;
}

class LanguageList : public test::AppUnderWindowManagerSuite {
 protected:
  void TearDown() override {
    if (app_ && win("settings").is_visible()) win("settings").hide();
  }

  // The drop-down's rectangle on the screen, scrolled into the settings page's view.
  static std::optional<Rect> select_on_screen() {
    const json b = eval("settings",
                        "const s = document.querySelector('[data-ui-lang]'); if (!s) return null;"
                        "s.scrollIntoView({ block: 'center' }); const b = s.getBoundingClientRect();"
                        "return [b.x, b.y, b.width, b.height];");
    if (!b.is_array()) return std::nullopt;
    auto* view = GTK_WIDGET(win("settings").web_view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    int ox = 0, oy = 0, dx = 0, dy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    gtk_widget_translate_coordinates(view, top, 0, 0, &dx, &dy);
    auto px = [&](int i) { return static_cast<int>(std::lround(b[i].get<double>())); };
    return Rect{ox + dx + px(0), oy + dy + px(1), px(2), px(3)};
  }

  // Opens the drop-down's list with a click, as the user does; the list's window.
  static GtkWindow* click_open(const Rect& select) {
    const int x = select.x + select.w / 2, y = select.y + select.h / 2;
    if (!run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1")) return nullptr;
    GtkWindow* list = nullptr;
    pump_until([&] { return (list = open_list()) != nullptr; });
    settle();
    return list;
  }
};

TEST_F(LanguageList, OpensWithinTheWorkAreaAndEveryLanguageIsReachedByKeysAndMouse) {
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
  win("settings").show();
  ASSERT_TRUE(pump_until([] { return win("settings").is_visible(); }));
  // The account's section comes in above the rest once the page knows the user, and moves everything
  // below it down: the drop-down's place is read after it.
  ASSERT_EQ(
      wait_for("settings",
               "return !!document.querySelector('[data-ui-lang]') && !!document.querySelector('[data-account-row]')",
               is_true),
      true);
  // The system's language and the 16 of the interface.
  ASSERT_EQ(eval("settings", "return document.querySelectorAll('[data-ui-lang] option').length"), 17);

  // The work area ends a little below the drop-down: a list opened downwards would leave it.
  std::optional<Rect> select = select_on_screen();
  ASSERT_TRUE(select);
  const Rect screen = work_area();
  const int panel = screen.bottom() - (select->bottom() + 30);
  ASSERT_GT(panel, 200) << "the settings window sits too low: " << select->show();
  BottomPanel bottom(panel);
  ASSERT_TRUE(pump_until([&] { return work_area().bottom() == screen.bottom() - panel; }))
      << "the window manager did not keep the panel's strip: " << work_area().show();
  const Rect area = work_area();
  ASSERT_TRUE(pump_until([&] {
    select = select_on_screen();
    return select && area.holds(*select);
  })) << (select ? select->show() : "no drop-down")
      << " outside " << area.show();
  ASSERT_LT(area.bottom() - select->bottom(), 120) << select->show() << " in " << area.show();

  // The keyboard: the list opens within the work area; End reaches the last language, Enter takes it.
  GtkWindow* list = click_open(*select);
  ASSERT_NE(list, nullptr) << "no list opened";
  const Rect shown = screen_rect_of(gtk_widget_get_window(GTK_WIDGET(list)));
  EXPECT_TRUE(area.holds(shown)) << "the list " << shown.show() << " leaves the work area " << area.show();
  ASSERT_TRUE(run("xdotool key End Return"));
  EXPECT_EQ(wait_for("settings", "return document.querySelector('[data-ui-lang]')?.value ?? null",
                     [](const json& v) { return v == "ar"; }),
            "ar");

  // The mouse: the list opens again on the chosen language; the wheel brings the first entry
  // (the system's language) into view, and a click takes it.
  ASSERT_TRUE(pump_until([] { return open_list() == nullptr; }));
  // The page is drawn right to left in Arabic: the drop-down has moved.
  ASSERT_EQ(wait_for("settings", "return document.documentElement.dir", [](const json& v) { return v == "rtl"; }),
            "rtl");
  select = select_on_screen();
  ASSERT_TRUE(select);
  list = click_open(*select);
  ASSERT_NE(list, nullptr) << "no list opened the second time";
  GtkWidget* menu = gtk_bin_get_child(GTK_BIN(list));
  ASSERT_TRUE(GTK_IS_MENU(menu));
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(g_list_length(items), 17u);
  GtkWidget* first = GTK_WIDGET(g_list_first(items)->data);
  GtkWidget* last = GTK_WIDGET(g_list_last(items)->data);
  g_list_free(items);
  const Rect list_at = screen_rect_of(gtk_widget_get_window(GTK_WIDGET(list)));
  EXPECT_TRUE(area.holds(list_at)) << list_at.show() << " in " << area.show();
  // Where an entry is on the screen, and whether the list shows it whole.
  auto shown_whole = [](GtkWidget* entry) {
    GdkWindow* bin = gtk_widget_get_window(entry);
    GtkAllocation a;
    gtk_widget_get_allocation(entry, &a);
    const Rect r = screen_rect_of(bin);
    const Rect at{r.x + a.x, r.y + a.y, a.width, a.height};
    return std::pair{at, screen_rect_of(gdk_window_get_parent(bin)).holds(at)};
  };
  // The list opens on the current choice, scrolled to show it.
  ASSERT_TRUE(pump_until([&] {
    GtkWidget* on = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
    return on == last && shown_whole(on).second;
  })) << "the list does not show the current choice";
  const std::string centre =
      std::to_string(list_at.x + list_at.w / 2) + " " + std::to_string(list_at.y + list_at.h / 2);
  ASSERT_TRUE(pump_until([&] {
    settle();
    if (shown_whole(first).second) return true;
    run("xdotool mousemove " + centre + " click 4");
    return false;
  })) << "the wheel did not bring the first entry into view";
  const Rect item = shown_whole(first).first;
  ASSERT_TRUE(area.holds(item)) << item.show();
  ASSERT_TRUE(run("xdotool mousemove " + std::to_string(item.x + item.w / 2) + " " +
                  std::to_string(item.y + item.h / 2) + " click 1"));
  EXPECT_EQ(wait_for("settings", "return document.querySelector('[data-ui-lang]')?.value ?? null",
                     [](const json& v) { return v == ""; }),
            "");
  EXPECT_TRUE(pump_until([] { return open_list() == nullptr; }));
}

}  // namespace
