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

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "desktop/tray/icon.hpp"
#include "desktop/tray/sni_tray.hpp"
#include "support/app/app_in_process.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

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
  static bool signed_in_;

  static void SetUpTestSuite() {
    // Both lanes answer "ready" and then just serve. No back end configured: the
    // demo back end signs in by e-mail code and lists the demo meetings. The
    // first-run setup is another test's matter: it counts as done.
    start_suite({.standin = {{"lanes", {{"out", json::array()}, {"in", json::array()}}}},
                 .env = {.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}},
                 .tray_panel = true});
  }

  void SetUp() override {
    require_app();
    if (IsSkipped() || HasFatalFailure()) return;
    // The demo sign-in, once for the whole program.
    if (signed_in_) return;
    ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
    signed_in_ = true;
  }

  // The tray as the panel sees it: its bus name, tooltip title and icon pixels.
  static std::string tray_name() { return panel_->registered.empty() ? "" : panel_->registered.back().first; }
  static std::string tooltip() { return panel_->tooltip_title(tray_name()); }
  static bool icon_is(tray::TrayTone tone) {
    auto icon = panel_->icon_pixmap(tray_name());
    return icon.width > 0 &&
           icon.argb == tray::sni_argb_pixels(tray::draw_tray_icon_at(static_cast<std::uint32_t>(icon.width), tone));
  }

  // Saves the agenda window's picture once its page has drawn what the test just read from it.
  static void agenda_picture(const std::string& name) {
    run_js(win("agenda"),
           "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    test::Picture p;
    pump_until([&] { return (p = test::grab(win("agenda"))).painted(); });
    test::save_picture(p, home(), name);
  }
};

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
  // A day's cell shows its first two meetings by time: early in the day those
  // are the quick call of a few minutes ago and the reminder's meeting, later
  // the weekly alignment at ten.
  const auto todays_first = [](const json& v) {
    return any_contains(v, "Alinhamento semanal") || any_contains(v, "Conversa rápida") ||
           any_contains(v, "Sincronização do time");
  };
  titles = wait_for("agenda", kShownTitles, todays_first);
  EXPECT_TRUE(todays_first(titles)) << titles;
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
