// The bar's meeting controls in the real application: every module wired as
// the executable wires it, the real pages in real web views under Xvfb, the
// private sound server, the demo back end, the stand-in translation server
// program.
//
// The meeting button opens the room entry and says so. A room link arriving
// while the user translates asks, with the island collapsed, whether to
// switch; switching stops the translation and opens the join step; joined, the
// collapsed island holds the room's pill with the number of people, then the
// name of who speaks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/deep_links.hpp"
#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/desktop/keyboard.hpp"
#include "storage/appstate/state.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

namespace fs = std::filesystem;

constexpr const char* kMeetingRoom = "klm-nopq-rst";

// The room lane says who is there and, once the test gives its go-ahead (a
// file), that Hanna speaks; the translation lanes answer "ready" and serve.
json meetings_script(const fs::path& go_speaking) {
  json roster = {{"type", "roster"},
                 {"participants", json::array({{{"participant_id", "p-hanna"},
                                                {"display_name", "Hanna Weber"},
                                                {"speaks", "de"},
                                                {"hears", "de"},
                                                {"owner", true}}})},
                 {"langs", json::array({"de", "en"})},
                 {"listeners", 0}};
  json speaking = {{"type", "speaking"}, {"participant_id", "p-hanna"}, {"speaking", true}};
  return {{"lanes",
           {{"room", json::array({{{"send", roster}}, {{"wait_file", go_speaking.string()}}, {{"send", speaking}}})},
            {"out", json::array()},
            {"in", json::array()}}}};
}

class BarMeetings : public test::InProcessAppSuite {
 protected:
  static bool signed_in_;

  static void SetUpTestSuite() {
    start_suite(
        {.standin = meetings_script(go_speaking()),
         .env = {.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}, {"tourState", "done"}},
                 .vars = {{"VT_ISLAND_VIEW", "transcript"}}}});
  }
  void SetUp() override {
    require_app();
    if (IsSkipped() || HasFatalFailure()) return;
    if (signed_in_) return;
    ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
    ASSERT_TRUE(pump_until([] { return app::app_ready().load(); }));
    signed_in_ = true;
  }

  static fs::path go_speaking() { return home() / "go-speaking"; }
  static std::string status() {
    json s = eval("main", "return (await __VELMORA__.invoke('get_state', {})).status");
    return s.is_string() ? s.get<std::string>() : "";
  }
  static json island_view() { return eval("main", "return document.querySelector('[data-island]')?.dataset.view"); }
  // Escape typed on the keyboard until the island is collapsed (each press closes one card or panel first).
  static bool collapse_island() {
    for (int i = 0; i < 4 && island_view() != "compact"; ++i) {
      if (!test::type_key(win("main"), "Escape")) return false;
      pump_until([] { return island_view() == "compact"; }, std::chrono::seconds(5));
    }
    return island_view() == "compact";
  }
  // A room link opened by the desktop while the application runs.
  static void open_link(const std::string& room) {
    app::on_open_url(*app_, {"velmora://sala/" + room + "?hear=en&speak=pt"});
  }
  static void picture(const std::string& name) { test::picture(win("main"), home(), name); }
};

bool BarMeetings::signed_in_ = false;

TEST_F(BarMeetings, ALinkWhileTranslatingAsksToSwitchCollapsedAndTheRoomThenHoldsThePill) {
  // The meeting button opens the room entry and says so; a second press closes
  // it, and the button says again what it said (a demo meeting may be soon).
  const char* meeting_label = "return document.querySelector('[data-agenda-button]')?.getAttribute('aria-label')";
  const json at_rest = wait_for("main", meeting_label, [](const json& v) { return v.is_string(); });
  ASSERT_TRUE(at_rest == "Meeting" || at_rest == "Meeting · starting soon") << at_rest;
  ASSERT_EQ(eval("main", press("[data-agenda-button]")), true);
  EXPECT_EQ(wait_for("main", meeting_label, [](const json& v) { return v == "Meeting · open"; }), "Meeting · open");
  EXPECT_EQ(wait_for("main", "return !!document.querySelector('[data-sala-entry]')", is_true), true);
  ASSERT_EQ(eval("main", press("[data-agenda-button]")), true);
  EXPECT_EQ(wait_for("main", meeting_label, [&](const json& v) { return v == at_rest; }), at_rest);

  // Translating, with the island collapsed from the keyboard.
  ASSERT_EQ(wait_for("main", press("[data-primary]"), is_true), true);
  ASSERT_EQ(wait_for(
                "main", "return document.querySelector('[data-primary]')?.dataset.primary ?? null",
                [](const json& v) { return v == "live"; }, std::chrono::seconds(60)),
            "live")
      << standin_->all();
  ASSERT_TRUE(collapse_island()) << island_view();

  // A room link arrives: the question shows on the collapsed bar at once.
  open_link(kMeetingRoom);
  const char* card = "return document.querySelector('[data-card=sala-switch]')?.textContent ?? null";
  json asked = wait_for("main", card, [](const json& v) { return v.is_string(); });
  ASSERT_TRUE(asked.is_string()) << "no switch question";
  EXPECT_NE(asked.get<std::string>().find("Switch to this meeting?"), std::string::npos) << asked;
  EXPECT_NE(asked.get<std::string>().find(kMeetingRoom), std::string::npos) << asked;
  EXPECT_EQ(island_view(), "compact");
  picture("meetings-switch-collapsed");

  // "Not now" lets it go and the translation runs on; the same link again asks again.
  ASSERT_EQ(eval("main",
                 "const b = [...document.querySelectorAll('[data-card=sala-switch] button')]"
                 ".find(e => e.textContent.trim() === 'Not now'); if (!b) return false; b.click(); return true;"),
            true);
  EXPECT_TRUE(wait_for("main", card, [](const json& v) { return v.is_null(); }).is_null());
  EXPECT_EQ(status(), "running");
  open_link(kMeetingRoom);
  ASSERT_TRUE(wait_for("main", card, [](const json& v) { return v.is_string(); }).is_string());

  // "Switch" stops the translation and opens the join step for the link's room.
  ASSERT_EQ(eval("main",
                 "const b = [...document.querySelectorAll('[data-card=sala-switch] button')]"
                 ".find(e => e.textContent.trim() === 'Switch'); if (!b) return false; b.click(); return true;"),
            true);
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_state', {})).status",
                     [](const json& v) { return v == "idle"; }),
            "idle");
  ASSERT_EQ(wait_for("main", "return document.querySelector('[data-sala-code]')?.value ?? null",
                     [](const json& v) { return v == kMeetingRoom; }),
            kMeetingRoom);

  // Joined, the island opens on the room; collapsed, the room holds the status form's pill.
  ASSERT_EQ(wait_for("main", press("[data-sala-primary=join]"), is_true), true);
  ASSERT_TRUE(pump_until([&] { return !hellos("room").empty(); }, std::chrono::seconds(60))) << standin_->all();
  EXPECT_EQ(
      wait_for("main", "return document.querySelector('[data-sala-card]')?.textContent.includes('Hanna')", is_true),
      true);
  ASSERT_TRUE(collapse_island()) << island_view();
  const char* pill = "return document.querySelector('[data-compact=status] [data-sala-pill]')?.textContent ?? null";
  EXPECT_EQ(wait_for("main", pill, [](const json& v) { return v == "Meeting1"; }), "Meeting1");
  std::ofstream(go_speaking()) << "go\n";
  EXPECT_EQ(wait_for("main", pill, [](const json& v) { return v == "MeetingHanna"; }), "MeetingHanna");
  picture("meetings-room-pill");

  // Leaving ends the room; the pill goes with it.
  ASSERT_EQ(eval("main", "return await __VELMORA__.invoke('stop_translation', {}).then(() => true)"), true);
  EXPECT_EQ(wait_for("main", pill, [](const json& v) { return v.is_null(); }), json());
}

}  // namespace
