// The real application as a screen reader's user, and a magnifier, meet it:
// Xvfb with a window manager (frames and title bars as on a desktop), the demo
// back end, every window's page in a real web view, read and driven through the
// accessibility bus. What a window must show stays in sight under the docked
// bar; a radio's action picks it; every field has a name that is read out.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/overlay/click_through.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/windows/dock.hpp"
#include "support/app/app_under_wm.hpp"
#include "support/desktop/atspi.hpp"
#include "support/desktop/window_manager.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::Accessible;
using velmora::test::pump_until;

namespace {

using ScreenRect = std::array<int, 4>;  // x, y, width, height on the screen

bool overlap(const ScreenRect& a, const ScreenRect& b) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

std::string show(const ScreenRect& r) {
  return std::to_string(r[0]) + "," + std::to_string(r[1]) + " " + std::to_string(r[2]) + "x" + std::to_string(r[3]);
}

// The window prefix AT-SPI gives a window of this title ("Calendar — Velmora#0").
bool in_window(const Accessible& a, const std::string& title) { return a.window.starts_with(title + "#"); }

class ScreenReader : public test::AppUnderWindowManagerSuite {
 protected:
  void SetUp() override {
    AppUnderWindowManagerSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!test::atspi_reader_available()) GTEST_SKIP() << "no Python AT-SPI bindings (python3-gi, gir1.2-atspi-2.0)";
    if (!win("main").is_visible()) {
      ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
    }
  }
  void TearDown() override {
    for (const char* label : {"agenda", "settings"})
      if (app_ && win(label).is_visible()) win(label).hide();
  }

  static const Accessible* find(const std::vector<Accessible>& tree, const std::string& title, const std::string& role,
                                const std::string& name) {
    for (const auto& a : tree)
      if (in_window(a, title) && a.role == role && a.name == name) return &a;
    return nullptr;
  }

  static std::string window_title(const char* label) {
    // A reader names a web view's window by its page's title.
    const json t = eval(label, "return document.title");
    return t.is_string() ? t.get<std::string>() : "";
  }

  // Where the server has the bar's window (the toolkit's own record of its
  // position lags behind a move).
  static std::pair<int, int> bar_origin() {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(win("main").gtk_window())), &x, &y);
    return {x, y};
  }

  // What the bar draws, on the screen: the rectangles it reports as its own.
  static std::vector<ScreenRect> bar_rects() {
    std::vector<ScreenRect> out;
    const auto pos = bar_origin();
    auto rects = overlay::bar_hit_rects().load();
    const double s = win("main").scale_factor();
    if (!rects) return out;
    for (const auto& r : *rects)
      out.push_back({pos.first + static_cast<int>(r.x * s), pos.second + static_cast<int>(r.y * s),
                     static_cast<int>(r.w * s), static_cast<int>(r.h * s)});
    return out;
  }

  // The island in the form `shows` stands for (its compact pill or its main
  // view), a press and release on it (no drag) switching between them.
  static void show_island(const std::string& shows) {
    const std::string shown = "return !!document.querySelector('" + shows + "')";
    if (eval("main", shown) == true) return;
    ASSERT_EQ(eval("main",
                   "const el = document.querySelector('[data-island]'); if (!el) return false;"
                   "for (const t of ['pointerdown', 'pointerup'])"
                   "  el.dispatchEvent(new PointerEvent(t, { bubbles: true, button: 0, isPrimary: true }));"
                   "return true;"),
              true);
    ASSERT_EQ(wait_for("main", shown, is_true), true) << "the island did not show " << shows;
  }
  static void show_main_view() { show_island("[data-view-main]"); }

  // Every button of the island named by its label (a name the page gives
  // whole) reports the box it is drawn in: each as the page lays it out, its
  // name and its box in the page's pixels, against its extents on the bus.
  static void check_buttons_extents() {
    const std::string read_boxes =
        "const seen = new Map(); for (const el of document.querySelectorAll('[data-island] button[aria-label]')) {"
        "  const r = el.getBoundingClientRect(); if (r.width < 1 || r.height < 1) continue;"
        "  const name = el.getAttribute('aria-label');"
        "  seen.set(name, seen.has(name) ? null : [el.dataset.tour ?? el.tagName, name, r.x, r.y, r.width, r.height]);"
        "}"
        "const out = [...seen.values()].filter(Boolean);"
        "return out.some((b) => b[1].startsWith('My account')) ? out : null;";
    const double scale = win("main").scale_factor();
    const std::string title = window_title("main");
    auto named = [&](const std::vector<Accessible>& t, const std::string& name) -> const Accessible* {
      for (const auto& a : t)
        if (in_window(a, title) && a.name == name && a.extents) return &a;
      return nullptr;
    };
    const auto origin = bar_origin;
    // One reading of the tree with the page's layout and the window's place the
    // same on both sides of it: the bar grows and moves as the island opens.
    json boxes;
    std::vector<Accessible> tree;
    std::pair<int, int> at;
    pump_until(
        [&] {
          boxes = eval("main", read_boxes);
          const auto before = origin();
          tree = test::accessible_tree();
          at = origin();
          return boxes.is_array() && before == at && eval("main", read_boxes) == boxes &&
                 std::all_of(boxes.begin(), boxes.end(), [&](const json& b) { return named(tree, b[1]) != nullptr; });
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(boxes.is_array()) << boxes;
    auto on_screen = [&](const json& b) {
      auto px = [&](double v) { return static_cast<int>(std::lround(v * scale)); };
      return ScreenRect{px(at.first + b[2].get<double>()), px(at.second + b[3].get<double>()), px(b[4].get<double>()),
                        px(b[5].get<double>())};
    };
    for (const auto& b : boxes) {
      const std::string name = b[1];
      SCOPED_TRACE(b[0].get<std::string>() + " \"" + name + "\"");
      const Accessible* a = named(tree, name);
      ASSERT_NE(a, nullptr) << test::tree_listing(tree);
      const ScreenRect drawn = on_screen(b);
      for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::abs((*a->extents)[i] - drawn[i]), 2)
            << "reported " << show(*a->extents) << ", drawn " << show(drawn);
    }
  }

  // Docked to the window and sitting still there: a dock step leaves it where
  // it is, as the program and the server both have it.
  static bool docked_to(const std::string& label) {
    if (windows::dock_state(*app_).target != label) return false;
    auto before = win("main").outer_position();
    const auto origin = bar_origin();
    windows::dock_step(*app_);
    return before && win("main").outer_position() == before && bar_origin() == origin;
  }
};

// The agenda and the settings window each take the bar on their top edge; the
// controls and titles of their headers, the agenda's "Happening now" and its
// Join among them, stay clear of everything the bar draws.
TEST_F(ScreenReader, TheDockedBarLeavesTheWindowsHeadersInSight) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> header;  // role, name
  };
  const std::vector<Case> cases = {
      {"agenda",
       {{"radio button", "Week"}, {"radio button", "Day"}, {"landmark", "Happening now"}, {"push button", "Join"}}},
      {"settings", {{"heading", "Settings"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label) == "agenda")
      ASSERT_EQ(eval("main", "await __VELMORA__.invoke('open_window', { kind: 'agenda', params: null }); return true;"),
                true);
    else win(c.label).show();
    ASSERT_TRUE(pump_until([&] { return docked_to(c.label); })) << windows::dock_state(*app_).target.value_or("none");
    // The page names its window once its texts are in (a reader shows that title).
    std::string title;
    auto tree = test::accessible_tree_when([&](const auto& t) {
      title = window_title(c.label);
      return std::all_of(c.header.begin(), c.header.end(),
                         [&](const auto& h) { return find(t, title, h.first, h.second) != nullptr; });
    });
    test::save_picture(test::grab_screen(), home(), std::string("docked-") + c.label);
    const auto bar = bar_rects();
    ASSERT_FALSE(bar.empty());
    for (const auto& [role, name] : c.header) {
      const Accessible* a = find(tree, title, role, name);
      ASSERT_NE(a, nullptr) << role << " " << name << "\n" << test::tree_listing(tree);
      ASSERT_TRUE(a->extents.has_value()) << name;
      for (const auto& b : bar)
        EXPECT_FALSE(overlap(*a->extents, b)) << name << " at " << show(*a->extents) << " under the bar's " << show(b);
    }
    win(c.label).hide();
  }
}

// The bar's buttons say where they are drawn, in the island's compact pill and
// its main view: what a magnifier follows and a pointer-driving tool clicks.
TEST_F(ScreenReader, TheBarsButtonsReportWhereTheyAreDrawn) {
  for (const std::string form : {"[data-compact=pill]", "[data-view-main]"}) {
    SCOPED_TRACE(form);
    ASSERT_NO_FATAL_FAILURE(show_island(form));
    ASSERT_NO_FATAL_FAILURE(check_buttons_extents());
  }
}

// Whether the X server finds the window under the pointer (through the window
// manager's frame and both input shapes): a press now reaches it.
bool under_pointer(GtkWidget* window) {
  GdkWindow* gw = gtk_widget_get_window(window);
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

bool run_quietly(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The line under the island's commands holds the voice and the microphone,
// each a button whose name may be cut with an ellipsis: each reports the box it
// is drawn in, and a pointer-driving tool's click at the centre it reports
// lands on it (the voice page opens, then the settings at the microphone).
// The web engine reported a button holding a box that clips its text hundreds
// of pixels wider to the left, and a click at that centre hit the desktop.
TEST_F(ScreenReader, TheContextLinesButtonsAreWhereTheyReportAndAClickThereActs) {
  struct Case {
    const char* ctx;
    const char* opens;
    std::string close;  // a script that closes what it opened, or empty
  };
  const Case cases[] = {{"voice", "[data-lang-view=voice]", press("[data-lang-card] [data-card-close]")},
                        {"mic", "[data-settings-panel]", ""}};
  const std::string title = window_title("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ctx);
    ASSERT_NO_FATAL_FAILURE(show_main_view());
    // Its text without blanks (the reader's name joins the parts with a blank)
    // and its box in the page's pixels.
    const std::string read_box = std::string("const e = document.querySelector('[data-view-main] [data-ctx=") + c.ctx +
                                 "]'); if (!e) return null; const r = e.getBoundingClientRect();"
                                 "return [e.textContent.replace(/\\s+/g, ''), r.x, r.y, r.width, r.height];";
    auto named = [&](const std::vector<Accessible>& t, const std::string& text) -> const Accessible* {
      for (const auto& a : t) {
        std::string bare;
        for (char ch : a.name)
          if (ch != ' ') bare += ch;
        if (in_window(a, title) && a.role == "push button" && bare == text && a.extents) return &a;
      }
      return nullptr;
    };
    json box;
    std::vector<Accessible> tree;
    std::pair<int, int> at;
    // One reading with the page's layout and the window's place the same on both sides of it.
    pump_until(
        [&] {
          box = eval("main", read_box);
          const auto before = bar_origin();
          tree = test::accessible_tree();
          at = bar_origin();
          return box.is_array() && before == at && eval("main", read_box) == box &&
                 named(tree, box[0].get<std::string>()) != nullptr;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(box.is_array()) << box;
    const Accessible* a = named(tree, box[0].get<std::string>());
    ASSERT_NE(a, nullptr) << test::tree_listing(tree);
    const double scale = win("main").scale_factor();
    auto px = [&](double v) { return static_cast<int>(std::lround(v * scale)); };
    const ScreenRect drawn{px(at.first + box[1].get<double>()), px(at.second + box[2].get<double>()),
                           px(box[3].get<double>()), px(box[4].get<double>())};
    const ScreenRect reported = *a->extents;
    for (int i = 0; i < 4; ++i)
      EXPECT_LE(std::abs(reported[i] - drawn[i]), 2) << "reported " << show(reported) << ", drawn " << show(drawn);

    // A click where it says it is.
    const int x = reported[0] + reported[2] / 2, y = reported[1] + reported[3] / 2;
    ASSERT_TRUE(run_quietly("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)));
    GtkWidget* bar = GTK_WIDGET(win("main").gtk_window());
    ASSERT_TRUE(pump_until([&] { return under_pointer(bar); }, std::chrono::seconds(10)))
        << "the bar is not under the pointer at " << x << "," << y << " (reported " << show(reported) << ")";
    ASSERT_TRUE(run_quietly("xdotool click 1"));
    EXPECT_EQ(wait_for("main", std::string("return !!document.querySelector('") + c.opens + "')", is_true), true)
        << "the click at the reported centre did not open " << c.opens;
    if (!c.close.empty()) {
      ASSERT_EQ(eval("main", c.close), true);
    }
  }
}

}  // namespace

// A radio's action, as a screen reader does it, picks that option: the agenda's
// views, the settings window's shortcut mode, and in the bar the hearing
// card's volume of the original voice and the voice page's tabs and voices.
TEST_F(ScreenReader, ARadiosActionPicksIt) {
  ASSERT_EQ(eval("main", "await __VELMORA__.invoke('open_window', { kind: 'agenda', params: null }); return true;"),
            true);
  win("settings").show();
  ASSERT_TRUE(pump_until([] { return win("agenda").is_visible() && win("settings").is_visible(); }));
  ASSERT_NO_FATAL_FAILURE(show_main_view());
  struct Pick {
    const char* label;
    std::string name;  // the whole name, or how it starts when `prefix`
    bool prefix = false;
    // What brings it into view: scripts each run once, each followed by the selector it shows.
    std::vector<std::pair<std::string, std::string>> before = {};
  };
  // The bar's cards open as a user opens them: the hearing card by a right
  // click on the headphones, its volume choices shown while the original voice
  // is heard; the voice page by the voice line.
  const std::vector<std::pair<std::string, std::string>> hearing = {
      {"document.querySelector('[data-view-main] [data-tour=monitor]')"
       "  ?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));",
       "[data-hear-card] [data-hear-row=others] [role=switch]"},
      {"const s = document.querySelector('[data-hear-row=others] [role=switch]');"
       "if (s.getAttribute('aria-checked') !== 'true') s.click();",
       "[data-orig-level] [role=radio]"}};
  const std::vector<std::pair<std::string, std::string>> voice_page = {
      {"document.querySelector('[data-ctx=voice]')?.click();", "[data-lang-view=voice] [data-voice-choice]"}};
  const std::string first_bank = "return document.querySelector('[data-bank-row] span.truncate')?.textContent ?? null";
  const std::vector<Pick> picks = {{"agenda", "Day"},         {"agenda", "Month"},
                                   {"agenda", "Week"},        {"settings", "Push to talk"},
                                   {"settings", "Always on"}, {"main", "25%", false, hearing},
                                   {"main", "100%"},          {"main", "Ready-made", false, voice_page},
                                   {"main", "", true},  // the first ready-made voice, named below
                                   {"main", "My voices"},     {"main", "Voz calma (demo)", true}};
  auto named = [](const Accessible& a, const Pick& p) {
    return a.role == "radio button" && (p.prefix ? a.name.starts_with(p.name) : a.name == p.name);
  };
  auto radio = [&](const std::vector<Accessible>& t, const Pick& p) -> const Accessible* {
    const std::string title = window_title(p.label);
    for (const auto& a : t)
      if (in_window(a, title) && named(a, p)) return &a;
    return nullptr;
  };
  for (auto p : picks) {
    for (const auto& [script, shows] : p.before) {
      eval(p.label, script + " return true;");
      ASSERT_EQ(wait_for(p.label, "return !!document.querySelector('" + shows + "')", is_true), true) << shows;
    }
    if (p.prefix && p.name.empty()) {
      const json first = wait_for(p.label, first_bank, [](const json& v) { return v.is_string(); });
      ASSERT_TRUE(first.is_string()) << "no ready-made voice listed";
      p.name = first.get<std::string>();
    }
    SCOPED_TRACE(std::string(p.label) + ": \"" + p.name + "\"");
    auto tree = test::accessible_tree_when([&](const auto& t) { return radio(t, p) != nullptr; });
    const Accessible* a = radio(tree, p);
    ASSERT_NE(a, nullptr) << test::tree_listing(tree);
    const std::string name = a->name;
    ASSERT_TRUE(test::press_accessible("radio button", name));
    tree = test::accessible_tree_when([&](const auto& t) {
      const Accessible* r = radio(t, p);
      return r && r->has_state("checked");
    });
    a = radio(tree, p);
    EXPECT_TRUE(a && a->has_state("checked")) << "not picked by its action\n" << test::tree_listing(tree);
  }
}

// The headphones' button turns the hearing of the translated voice on and off
// by its action as by a click, and back: a reader's user has no pointer to
// press and release on it.
TEST_F(ScreenReader, TheHeadphonesActionTurnsTheHearingOnAndOff) {
  ASSERT_NO_FATAL_FAILURE(show_main_view());
  const std::string pressed =
      "return document.querySelector('[data-view-main] [data-tour=monitor]')?.getAttribute('aria-pressed') ?? null";
  const json before = wait_for("main", pressed, [](const json& v) { return v.is_string(); });
  ASSERT_TRUE(before.is_string()) << "no headphones' button in the bar";
  const std::string first = before.get<std::string>();
  for (const std::string& want : {std::string(first == "true" ? "false" : "true"), first}) {
    auto tree = test::accessible_tree_when([&](const auto& t) {
      return std::any_of(t.begin(), t.end(), [](const Accessible& a) { return a.name == "Hear my translated voice"; });
    });
    std::string role;
    for (const auto& a : tree)
      if (a.name == "Hear my translated voice") role = a.role;
    ASSERT_FALSE(role.empty()) << test::tree_listing(tree);
    ASSERT_TRUE(test::press_accessible(role, "Hear my translated voice"));
    EXPECT_EQ(wait_for("main", pressed, [&](const json& v) { return v == want; }), want);
  }
}

// The bell's unread meeting: the entry and each of its actions are objects of
// their own, buttons the keyboard reaches. (Inside an entry that was itself a
// button, the actions were part of its one object and nobody could reach them.)
TEST_F(ScreenReader, TheBellsMeetingEntryAndItsActionsAreButtonsOfTheirOwn) {
  ASSERT_NO_FATAL_FAILURE(show_main_view());
  ASSERT_EQ(eval("main",
                 "await __VELMORA__.invoke('notifications_update', { op: 'push', item: { id: 'meeting:sr',"
                 " kind: 'meeting', at: Date.now(), read: false,"
                 " params: { title: 'Weekly sync', time: '10:00', room: 'abc-defg-hij' } } }); return true;"),
            true);
  ASSERT_EQ(eval("main", press("[data-view-main] [data-bell]")), true);
  ASSERT_EQ(
      wait_for("main", "return !!document.querySelector('[data-notifications] [data-notif=meeting][data-unread]')",
               is_true),
      true);
  const std::string title = window_title("main");
  auto entry = [&](const std::vector<Accessible>& t) -> const Accessible* {
    for (const auto& a : t)
      if (in_window(a, title) && a.role == "push button" && a.name.find("Weekly sync") != std::string::npos) return &a;
    return nullptr;
  };
  const auto tree = test::accessible_tree_when([&](const auto& t) {
    return entry(t) && find(t, title, "push button", "Join in the app") &&
           find(t, title, "push button", "In the browser");
  });
  ASSERT_NE(entry(tree), nullptr) << test::tree_listing(tree);
  EXPECT_TRUE(entry(tree)->has_state("focusable"));
  for (const char* name : {"Join in the app", "In the browser"}) {
    const Accessible* a = find(tree, title, "push button", name);
    ASSERT_NE(a, nullptr) << name << "\n" << test::tree_listing(tree);
    EXPECT_TRUE(a->has_state("focusable")) << name;
  }
  ASSERT_EQ(eval("main", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true;"), true);
}

// Every field of the settings window, the server's address, key and session
// among them, has a name a screen reader reads out.
TEST_F(ScreenReader, EveryFieldOfTheSettingsHasAName) {
  win("settings").show();
  ASSERT_TRUE(pump_until([] { return win("settings").is_visible(); }));
  // The server's fields come last: scrolled into sight as a reader's user moves there.
  ASSERT_EQ(wait_for("settings",
                     "const el = document.querySelector('[data-server-url]'); if (!el) return false;"
                     "el.scrollIntoView({ block: 'center' }); return true;",
                     is_true),
            true);
  const std::string title = window_title("settings");
  auto tree = test::accessible_tree_when([&](const auto& t) {
    return std::count_if(t.begin(), t.end(), [&](const Accessible& a) {
             return in_window(a, title) && (a.role == "entry" || a.role == "password text");
           }) >= 3;
  });
  int fields = 0;
  for (const auto& a : tree) {
    if (!in_window(a, title) || (a.role != "entry" && a.role != "password text")) continue;
    ++fields;
    EXPECT_FALSE(a.name.empty()) << a.role << " holding \"" << a.text << "\" has no name";
  }
  EXPECT_GE(fields, 3) << test::tree_listing(tree);
}
