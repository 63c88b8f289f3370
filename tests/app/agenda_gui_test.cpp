// The agenda window and the tray in the real application: every module wired
// as the executable wires it, the real pages in real web views under Xvfb, the
// private sound server, the demo back end, the stand-in translation server and
// a status-notifier host on the session bus playing the desktop's panel. After
// the demo sign-in, translating from the bar turns the tray's icon and tooltip
// to "translating" (read over D-Bus as a panel reads them) and back; the bar
// opens the agenda window, which shows the demo meetings by week, day and
// month, and follows the interface language (pictures in English, German and
// Arabic for a person to look at).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"
#include "app/startup.hpp"
#include "app/wiring.hpp"
#include "desktop/shell/gui_support.hpp"
#include "support/app_in_process.hpp"
#include "desktop/tray/icon.hpp"
#include "desktop/tray/sni_tray.hpp"
#include "engine/engine.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sni_host.hpp"
#include "support/standin_process.hpp"
#include "support/tempdir.hpp"
#include "support/window_picture.hpp"

using namespace velmora;
using velmora::test::FakeWatcher;
using velmora::test::pump_until;
using velmora::test::run_js;
using velmora::test::Standin;

namespace {

namespace fs = std::filesystem;

// Picks a view of the agenda by its name in the segmented control, as a user clicks it.
std::string pick_view(const std::string& label) {
  return "const b = [...document.querySelectorAll('[role=radio]')].find(e => e.textContent.trim() === '" + label +
         "'); if (!b) return false; b.click(); return true;";
}

// The titles the agenda shows in its time grid or month grid, once the answer for the range on screen is there.
constexpr const char* kShownTitles = R"JS(
  if (!document.querySelector('[data-agenda-loaded]')) return null;
  return [...document.querySelectorAll('[data-block], [data-month-meeting]')].map(e => e.textContent);
)JS";

bool any_contains(const json& list, const std::string& text) {
  if (!list.is_array()) return false;
  for (const auto& t : list)
    if (t.is_string() && t.get<std::string>().find(text) != std::string::npos) return true;
  return false;
}

class AgendaAndTray : public test::InProcessAppSuite {
 protected:
  static FakeWatcher* panel_;
  static bool signed_in_;

  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    // Both lanes answer "ready" and then just serve.
    if (!start_standin(json{{"lanes", {{"out", json::array()}, {"in", json::array()}}}})) return;
    // No back end configured: the demo back end signs in by e-mail code and lists the demo meetings.
    // The first-run setup is another test's matter: it counts as done.
    use_environment({.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}});

    // The panel is there before the application starts, as on a desktop: the tray registers with it.
    panel_ = new FakeWatcher();
    if (!panel_->connected() || !panel_->start()) return;

    app_ = test::start_app_in_process();
  }

  // The run and the sound server's devices go as at the application's exit;
  // the shell stays (tasks of its start-up hold it until the process ends).
  void SetUp() override {
    VELMORA_REQUIRE_SERVICE("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(panel_, nullptr);
    require_app();
    if (IsSkipped() || HasFatalFailure()) return;
    sign_in();
  }

  // The demo sign-in, once for the whole program: the e-mail, then the code the demo back end accepts.
  static void sign_in() {
    if (signed_in_) return;
    ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); }));
    ASSERT_EQ(wait_for("login", set_input("input[type=email]", "ana@example.com"), is_true), true);
    ASSERT_EQ(eval("login", "document.querySelector('input[type=email]').form.requestSubmit(); return true;"), true);
    ASSERT_EQ(wait_for("login", set_input("[data-code-form=email] input", "12345678"), is_true), true);
    ASSERT_TRUE(pump_until([&] { return win("main").is_visible() && !win("login").is_visible(); }));
    ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-primary]:not([disabled])')", is_true), true);
    signed_in_ = true;
  }

  // The tray as the panel sees it: its bus name, tooltip title and icon pixels.
  static std::string tray_name() { return panel_->registered.empty() ? "" : panel_->registered.back().first; }
  static std::string tooltip() {
    GVariant* v = panel_->property(tray_name(), "ToolTip");
    if (!v) return "<none>";
    const gchar* title = nullptr;
    g_variant_get_child(v, 2, "&s", &title);
    std::string out = title ? title : "";
    g_variant_unref(v);
    return out;
  }
  // The icon's pixels and its side, as ARGB bytes.
  static std::pair<std::vector<std::uint8_t>, int> icon() {
    std::pair<std::vector<std::uint8_t>, int> out;
    GVariant* v = panel_->property(tray_name(), "IconPixmap");
    if (!v) return out;
    if (g_variant_n_children(v) == 1) {
      gint32 w = 0, h = 0;
      GVariant* data = nullptr;
      g_variant_get_child(v, 0, "(ii@ay)", &w, &h, &data);
      gsize n = 0;
      const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &n, 1));
      out = {std::vector<std::uint8_t>(p, p + n), w};
      g_variant_unref(data);
    }
    g_variant_unref(v);
    return out;
  }
  static bool icon_is(tray::TrayTone tone) {
    auto [pixels, side] = icon();
    return side > 0 && pixels == tray::sni_argb_pixels(tray::draw_tray_icon_at(static_cast<std::uint32_t>(side), tone));
  }

  // Saves the agenda window's picture once its page has drawn what the test just read from it.
  static void agenda_picture(const std::string& name) {
    run_js(win("agenda"),
           "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    test::Picture p;
    pump_until([&] { return (p = test::grab(win("agenda"))).painted(); });
    if (p.rgb.empty()) return;
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(p.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, p.width, p.height, p.width * 3,
                                             nullptr, nullptr);
    const char* dir = std::getenv("VELMORA_PICTURES");
    gdk_pixbuf_save(pb, ((dir ? fs::path(dir) : home()) / (name + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
  }
};

FakeWatcher* AgendaAndTray::panel_ = nullptr;
bool AgendaAndTray::signed_in_ = false;

TEST_F(AgendaAndTray, TheTraySaysWhenTranslationRuns) {
  ASSERT_FALSE(tray_name().empty()) << "the tray never registered with the panel";
  auto tooltip_ends = [](const char* tail) {
    return [tail] {
      const std::string t = tooltip();
      return t.size() >= std::string(tail).size() && t.compare(t.size() - std::string(tail).size(), t.npos, tail) == 0;
    };
  };
  EXPECT_TRUE(pump_until(tooltip_ends("— off"))) << tooltip();
  EXPECT_TRUE(pump_until([] { return icon_is(tray::TrayTone::off); }));

  ASSERT_EQ(eval("main", press("[data-primary]")), true);
  EXPECT_EQ(wait_for(
                "main", "return document.querySelector('[data-primary]')?.dataset.primary ?? null",
                [](const json& v) { return v == "live"; }, std::chrono::seconds(60)),
            "live")
      << standin_->all();
  EXPECT_TRUE(pump_until(tooltip_ends("— translating"))) << tooltip();
  EXPECT_TRUE(pump_until([] { return icon_is(tray::TrayTone::on); }));

  ASSERT_EQ(eval("main", press("[data-primary]")), true);
  EXPECT_TRUE(pump_until(tooltip_ends("— off"))) << tooltip();
  EXPECT_TRUE(pump_until([] { return icon_is(tray::TrayTone::off); }));
}

TEST_F(AgendaAndTray, TheBarOpensTheAgendaWithTheDemoMeetingsByWeekDayAndMonth) {
  // The bar asks for the window as its agenda buttons do.
  ASSERT_EQ(eval("main", "await __VELMORA__.invoke('open_window', { kind: 'agenda', params: null }); return true;"),
            true);
  ASSERT_TRUE(pump_until([] { return win("agenda").is_visible(); }));

  // The week (the first view) holds today's demo meetings; one room is live now.
  EXPECT_EQ(wait_for("agenda", "return document.querySelector('[data-agenda-view]')?.dataset.agendaView ?? null",
                     [](const json& v) { return v == "week"; }),
            "week");
  json titles = wait_for("agenda", kShownTitles, [](const json& v) { return any_contains(v, "Alinhamento semanal"); });
  EXPECT_TRUE(any_contains(titles, "Alinhamento semanal")) << titles;
  EXPECT_TRUE(any_contains(titles, "Revisão do projeto")) << titles;
  json live = wait_for("agenda", "return [...document.querySelectorAll('[data-live-room]')].map(e => e.textContent)",
                       [](const json& v) { return any_contains(v, "Revisão do projeto"); });
  EXPECT_TRUE(any_contains(live, "Revisão do projeto")) << live;
  EXPECT_EQ(eval("agenda", "return document.title"), "Calendar — Velmora");
  agenda_picture("agenda-week");

  // The day: today's meetings only (tomorrow's call with the client is not there).
  ASSERT_EQ(eval("agenda", pick_view("Day")), true);
  EXPECT_EQ(wait_for("agenda", "return document.querySelector('[data-agenda-view]')?.dataset.agendaView ?? null",
                     [](const json& v) { return v == "day"; }),
            "day");
  titles = wait_for("agenda", kShownTitles, [](const json& v) { return any_contains(v, "Alinhamento semanal"); });
  EXPECT_TRUE(any_contains(titles, "Alinhamento semanal")) << titles;
  EXPECT_FALSE(any_contains(titles, "Conversa com cliente")) << titles;
  EXPECT_EQ(eval("agenda", "return document.querySelectorAll('[data-day-head]').length"), 1);
  agenda_picture("agenda-day");

  // The month: six rows of seven days with the meetings of the days shown.
  ASSERT_EQ(eval("agenda", pick_view("Month")), true);
  EXPECT_EQ(wait_for("agenda", "return document.querySelectorAll('[data-month-day]').length",
                     [](const json& v) { return v == 42; }),
            42);
  titles = wait_for("agenda", kShownTitles, [](const json& v) { return any_contains(v, "Alinhamento semanal"); });
  EXPECT_TRUE(any_contains(titles, "Alinhamento semanal")) << titles;
  agenda_picture("agenda-month");

  // Another interface language: the agenda follows it (German, then Arabic from right to left).
  ASSERT_EQ(
      eval("main", "await __VELMORA__.invoke('save_settings_patch', { patch: { uiLocale: 'de' } }); return true;"),
      true);
  EXPECT_EQ(wait_for("agenda", "return document.title", [](const json& v) { return v == "Kalender — Velmora"; }),
            "Kalender — Velmora");
  ASSERT_EQ(eval("agenda", pick_view("Woche")), true);
  wait_for("agenda", kShownTitles, [](const json& v) { return any_contains(v, "Alinhamento semanal"); });
  agenda_picture("agenda-week-de");
  ASSERT_EQ(eval("agenda", pick_view("Monat")), true);
  wait_for("agenda", kShownTitles, [](const json& v) { return any_contains(v, "Alinhamento semanal"); });
  agenda_picture("agenda-month-de");

  ASSERT_EQ(
      eval("main", "await __VELMORA__.invoke('save_settings_patch', { patch: { uiLocale: 'ar' } }); return true;"),
      true);
  EXPECT_EQ(wait_for("agenda", "return document.documentElement.dir", [](const json& v) { return v == "rtl"; }), "rtl");
  wait_for("agenda", kShownTitles, [](const json& v) { return any_contains(v, "Alinhamento semanal"); });
  agenda_picture("agenda-month-ar");
  ASSERT_EQ(eval("agenda", "const b = [...document.querySelectorAll('[role=radio]')][1]; b.click(); return true;"),
            true);
  wait_for("agenda", kShownTitles, [](const json& v) { return any_contains(v, "Alinhamento semanal"); });
  agenda_picture("agenda-week-ar");
}

}  // namespace
