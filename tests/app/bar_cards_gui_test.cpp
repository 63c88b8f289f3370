// The bar's cards in the real application: every module wired as the
// executable wires it, the real pages in real web views under Xvfb, the
// private sound server, the demo back end, the stand-in translation server and
// a status-notifier host on the session bus playing the desktop's panel. After
// sign-in, the tray menu's "Settings…" (clicked over D-Bus as a panel clicks
// it) and the bar's gear both show the settings in the bar; a voice chosen on
// the language card's voice page is stored and reaches the native side; and a
// target language chosen while translating is stored and reconnects the run
// with a hello for that language; "Only my voice" is on the language card and
// its enrolment records on the native recorder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::picture;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

std::string present(const std::string& selector) { return "return !!document.querySelector('" + selector + "')"; }

class BarCards : public test::InProcessAppSuite {
 protected:
  static void SetUpTestSuite() {
    // Both lanes answer "ready" and then just serve. The first-run setup is
    // another test's matter; the user speaks English and is heard in Portuguese.
    start_suite({.standin = {{"lanes", {{"out", json::array()}, {"in", json::array()}}}},
                 .env = {.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}},
                 .tray_panel = true});
  }

  void SetUp() override { require_app(); }

  static bool shows(const char* label, const std::string& selector) {
    return wait_for(label, present(selector), is_true) == true;
  }
  static bool gone(const char* label, const std::string& selector) {
    return wait_for(label, "return !document.querySelector('" + selector + "')", is_true) == true;
  }
};

TEST_F(BarCards, SettingsFromTheTrayAndTheGearVoiceAndLanguageFromTheLanguageCard) {
  // Sign in with the demo e-mail code; the bar shows.
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());

  // The tray's "Settings…", clicked as a panel clicks it: the settings show in the bar, not in their window.
  ASSERT_FALSE(panel_->registered.empty()) << "the tray did not register with the panel";
  const std::string item = panel_->registered.front().first;
  std::vector<test::MenuEntry> menu;
  int settings_id = -1;
  ASSERT_TRUE(pump_until([&] {
    menu = test::read_tray_menu(*panel_, item);
    for (const auto& e : menu)
      if (e.label == "Settings…") settings_id = e.id;
    return settings_id >= 0;
  })) << "no Settings… in the tray's menu";
  ASSERT_TRUE(test::click_tray_menu(*panel_, item, settings_id));
  ASSERT_TRUE(shows("main", "[data-settings-panel] [data-settings-content] #vt-mic"));
  EXPECT_EQ(eval("main", "return document.querySelector('[data-island]').dataset.view"), "transcript");
  EXPECT_FALSE(win("settings").is_visible());
  picture(win("main"), home(), "bar-settings-from-tray");
  ASSERT_EQ(eval("main", press("[data-settings-panel] [data-card-close]")), true);
  ASSERT_TRUE(gone("main", "[data-settings-panel]"));

  // The gear opens them too, and closes them again.
  ASSERT_EQ(eval("main", press("[data-view-main] [data-tour=settings]")), true);
  ASSERT_TRUE(shows("main", "[data-settings-panel] [data-settings-content]"));
  ASSERT_EQ(eval("main", press("[data-view-main] [data-tour=settings]")), true);
  ASSERT_TRUE(gone("main", "[data-settings-panel]"));

  // The voice line opens the voice page; a ready-made voice chosen there is stored and handed to the native side.
  // The context line comes back with the island's main view, a moment after the settings panel has gone.
  ASSERT_TRUE(shows("main", "[data-ctx=voice]"));
  ASSERT_EQ(eval("main", press("[data-ctx=voice]")), true);
  ASSERT_TRUE(shows("main", "[data-lang-view=voice] [data-voice-choice]"))
      << eval("main",
              "return (document.querySelector('[data-lang-card]')?.outerHTML ?? 'no card: ' + "
              "document.querySelector('[data-island]')?.outerHTML ?? '').slice(0, 3000)");
  ASSERT_EQ(wait_for("main",
                     "const b = [...document.querySelectorAll('[data-voice-choice] [role=radio]')]"
                     ".find(r => r.textContent.includes('Ready-made')); if (!b) return false; b.click(); return true;",
                     is_true),
            true);
  ASSERT_TRUE(shows("main", "[data-bank-row]"));
  const json key = eval("main", "return document.querySelector('[data-bank-row]').dataset.bankRow");
  ASSERT_TRUE(key.is_string()) << key;
  picture(win("main"), home(), "bar-voice-page");
  ASSERT_EQ(eval("main", press("[data-bank-row]")), true);
  EXPECT_EQ(wait_for("main", "return localStorage.getItem('vt-voice-choice')",
                     [&](const json& v) { return v == "bank:" + key.get<std::string>(); }),
            "bank:" + key.get<std::string>());
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_runtime', {}))?.voiceId ?? null",
                     [&](const json& v) { return v == key; }),
            key);
  ASSERT_EQ(eval("main", press("[data-lang-view=voice] [data-card-close]")), true);
  ASSERT_TRUE(gone("main", "[data-lang-card]"));

  // Translating: both lanes say hello, the call hears Portuguese.
  ASSERT_EQ(eval("main", press("[data-primary]")), true);
  ASSERT_TRUE(pump_until([&] { return !hellos("out").empty(); }, std::chrono::seconds(60))) << standin_->all();
  EXPECT_EQ(hellos("out").back().value("dst", ""), "pt") << standin_->all();
  EXPECT_EQ(wait_for(
                "main", "return document.querySelector('[data-primary]')?.dataset.primary ?? null",
                [](const json& v) { return v == "live"; }, std::chrono::seconds(60)),
            "live");
  const std::size_t before = hellos("out").size();

  // The language card's "Translate to" page: Spanish is stored, and the run says hello again for Spanish.
  ASSERT_EQ(eval("main", press("[data-view-main] [data-tour=langs] button")), true);
  ASSERT_TRUE(shows("main", "[data-lang-card] [data-lang-row=target]"));
  picture(win("main"), home(), "bar-language-card");
  ASSERT_EQ(eval("main", press("[data-lang-row=target]")), true);
  ASSERT_TRUE(shows("main", "[data-lang-option=es]"));
  ASSERT_EQ(eval("main", press("[data-lang-option=es]")), true);
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_settings', {})).targetLang",
                     [](const json& v) { return v == "es"; }),
            "es");
  ASSERT_TRUE(pump_until([&] { return hellos("out").size() > before; }, std::chrono::seconds(60))) << standin_->all();
  EXPECT_EQ(hellos("out").back().value("dst", ""), "es") << standin_->all();

  // Off again.
  ASSERT_EQ(eval("main", press("[data-lang-card] [data-card-close]")), true);
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_state', {})).status",
                     [](const json& v) { return v == "running"; }),
            "running");
  ASSERT_EQ(wait_for("main", press("[data-primary]:not([disabled])"), is_true), true);
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_state', {})).status",
                     [](const json& v) { return v == "idle"; }),
            "idle");

  // "Only my voice", found on the language card by its accessible name: this microphone is not
  // enrolled, so switching it on opens the enrolment, whose recording runs on the native recorder;
  // going back to the card ends that recording.
  const std::string only_me = "section[aria-label=\"Only my voice\"]";
  const std::string only_me_switch = only_me + " [role=switch][aria-label=\"Only my voice\"]";
  const std::string recorder =
      "try { return (await __VELMORA__.invoke('calib_status', {})).recording; }"
      " catch (e) { return 'none'; }";
  ASSERT_EQ(eval("main", press("[data-view-main] [data-tour=langs] button")), true);
  ASSERT_TRUE(shows("main", only_me_switch + "[aria-checked=false]"));
  picture(win("main"), home_->path(), "bar-only-my-voice");
  ASSERT_EQ(eval("main", press(only_me_switch)), true);
  ASSERT_TRUE(shows("main", "[data-lang-view=onlyme] [data-mic-enroll=idle]"));
  EXPECT_NE(eval("main", "return document.querySelector('[data-mic-enroll]').textContent")
                .get<std::string>()
                .find("Read the sentence below into this microphone ("),
            std::string::npos);
  picture(win("main"), home_->path(), "bar-only-my-voice-enrol");
  ASSERT_EQ(eval("main", press("[data-enrol-start]")), true);
  ASSERT_TRUE(shows("main", "[data-mic-enroll=recording]"));
  EXPECT_EQ(wait_for("main", recorder, is_true), true);
  ASSERT_EQ(eval("main", press("[data-lang-view=onlyme] [data-sheet-back]")), true);
  ASSERT_TRUE(shows("main", only_me_switch + "[aria-checked=false]"));
  EXPECT_EQ(wait_for("main", recorder, [](const json& v) { return v == "none"; }), "none");
  ASSERT_EQ(eval("main", press("[data-lang-card] [data-card-close]")), true);
  ASSERT_TRUE(gone("main", "[data-lang-card]"));
}

}  // namespace
