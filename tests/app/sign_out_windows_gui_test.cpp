// What a sign-out leaves on the screen, in the real application under a window
// manager (Openbox, started before the application as on a desktop): every
// module wired as the executable wires it, the demo back end, the stand-in
// translation server and a panel for the tray. A user who was translating,
// with the captions in their own window, the agenda and a meeting open, signs
// out from the bar's profile menu or from the tray. Nothing of the account
// stays in sight: the bar, settings, agenda and meeting windows go, the
// captions window goes with its lines, and one sign-in window stands centred
// at its normal size with an empty form. Signed in again, that window goes,
// and a new translation shows nothing of the last conversation.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/overlay/phase.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/windows/geometry.hpp"
#include "engine/engine.hpp"
#include "support/app/app_in_process.hpp"
#include "support/app/app_under_wm.hpp"
#include "support/loopback/http_server.hpp"
#include "support/desktop/sni_host.hpp"
#include "support/desktop/window_manager.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

namespace fs = std::filesystem;

// What the stand-in server says on the user's lane once the test lets it: a
// finished sentence, then the start of the next one, which the sign-out cuts
// short (its line is left waiting for the rest).
constexpr const char* kSaidSrc = "We start with the budget.";
constexpr const char* kSaidDst = "Começamos pelo orçamento.";
constexpr const char* kCutShort = "And then the quarterly";

json sign_out_script(const fs::path& go) {
  return {{"lanes",
           {{"out", json::array({{{"wait_file", go.string()}},
                                 {{"send",
                                   {{"type", "sentence"},
                                    {"seq", 1},
                                    {"src", kSaidSrc},
                                    {"dst", kSaidDst},
                                    {"src_lang", "en"},
                                    {"latency", {{"total_ms", 700}}}}}},
                                 {{"send", {{"type", "partial"}, {"text", kCutShort}}}}})},
            {"in", json::array()}}}};
}

// Whether a page's text holds anything the last conversation said.
constexpr const char* kOldWords = R"JS(
  const t = document.body?.textContent ?? '';
  return ['We start with the budget', 'Começamos pelo orçamento', 'And then the quarterly'].some((w) => t.includes(w));
)JS";

// Clicks the OK button of the message dialog shown now, as the user does.
bool confirm_dialog() {
  bool clicked = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (clicked || !GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_visible(w)) continue;
    if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_OK)) {
      gtk_button_clicked(GTK_BUTTON(ok));
      clicked = true;
    }
  }
  g_list_free(all);
  return clicked;
}

class SignOutWindows : public test::AppUnderWindowManagerSuite {
 protected:
  inline static test::HttpServer* rooms_ = nullptr;

  static void SetUpTestSuite() {
    if (!have_services()) return;
    if (!start_window_manager()) return;
    // The meeting window's rooms site, on this machine as in a development build.
    rooms_ = new test::HttpServer();
    rooms_->route("GET", "/abc-defg-hij", [](const test::HttpRequest&) {
      test::HttpResponse r;
      r.content_type = "text/html; charset=utf-8";
      r.body = "<!doctype html><title>Room</title><body>Ana Demo's room</body>";
      return r;
    });
    start_suite({.standin = sign_out_script(go()),
                 .env = {.settings = {{"onboardingDone", false},
                                      {"myLang", "en"},
                                      {"targetLang", "pt"},
                                      {"captionMode", "free"},
                                      {"tourState", "done"}}},
                 .tray_panel = true});
  }
  static void TearDownTestSuite() {
    AppUnderWindowManagerSuite::TearDownTestSuite();
    delete rooms_;
    rooms_ = nullptr;
  }

  static fs::path go() { return home() / "go-say"; }

  // The screen as the user sees it, saved as a picture once the window's page
  // has drawn its next frame.
  static void screen_picture(shell::Window& w, const std::string& name) {
    test::run_js(w, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    test::save_picture(test::grab_screen(), home(), name);
  }

  // The first sign-in of a new user: the e-mail code, then the first-run
  // set-up in the sign-in window at its own size, skipped.
  static void sign_in_through_the_set_up() {
    ASSERT_EQ(wait_for("login", set_input("input[type=email]", "ana@example.com"), is_true), true);
    ASSERT_EQ(eval("login", "document.querySelector('input[type=email]').form.requestSubmit(); return true;"), true);
    ASSERT_EQ(wait_for("login", set_input("[data-code-form=email] input", "12345678"), is_true), true);
    ASSERT_EQ(wait_for("login", press("[data-onb-skip]"), is_true), true);
    ASSERT_EQ(wait_for("login",
                       "const b = [...document.querySelectorAll('dialog[open] button')].find((e) =>"
                       " e.textContent.trim() === 'Skip'); if (!b) return false; b.click(); return true;",
                       is_true),
              true);
    ASSERT_TRUE(pump_until([] { return win("main").is_visible() && !win("login").is_visible(); }));
  }

  // Where the captions show: "free" in their own window, "island" in the bar.
  static const char* captions_page(const std::string& mode) { return mode == "island" ? "main" : "captions"; }

  // Signed in (from the sign-in window when it shows), translating with the
  // captions where `mode` puts them, the server's sentence and the start of the
  // next one shown there; then the agenda and a meeting opened (which pauses
  // the translation until the meeting window closes).
  static void translating_with_everything_open(const std::string& mode) {
    ASSERT_NO_FATAL_FAILURE(signed_in());
    ASSERT_EQ(eval("main", "await __VELMORA__.invoke('save_settings_patch', { patch: { captionMode: '" + mode +
                               "' } }); return true;"),
              true);
    const auto before = hellos("out").size();
    ASSERT_EQ(wait_for("main", press("[data-primary]"), is_true), true);
    ASSERT_TRUE(pump_until([&] { return hellos("out").size() > before; }, std::chrono::seconds(60))) << standin_->all();
    if (mode != "island") {
      ASSERT_TRUE(pump_until([] { return app_->window("captions") && app_->window("captions")->is_visible(); }));
      ASSERT_TRUE(test::wait_loaded(win("captions")));
      ASSERT_EQ(wait_for("captions", "return !!document.querySelector('[data-captions=" + mode + "]')", is_true), true);
    }
    std::ofstream(go()) << "go\n";
    const char* page = captions_page(mode);
    ASSERT_EQ(wait_for(page, kOldWords, is_true, std::chrono::seconds(60)), true)
        << eval(page, "return document.body.textContent");
    // The next run of the lane waits again.
    fs::remove(go());
    // The line left waiting turns into its dots.
    ASSERT_EQ(wait_for(page, "return !!document.querySelector('[data-pair-live=closing]')", is_true), true);

    ASSERT_EQ(eval("main", "await __VELMORA__.invoke('open_window', { kind: 'agenda', params: null }); return true;"),
              true);
    ASSERT_TRUE(pump_until([] { return win("agenda").is_visible(); }));
    ASSERT_EQ(eval("main", "return await __VELMORA__.invoke('open_meeting', {room: 'abc-defg-hij', url: '" +
                               rooms_->base_url() + "/abc-defg-hij?embed=app'}) === null"),
              true);
    ASSERT_TRUE(pump_until([] { return app_->window("meeting") && app_->window("meeting")->is_visible(); }));
    screen_picture(win(page), "before-sign-out-" + mode);
  }

  // The sign-in window at its normal size, centred on its screen's work area.
  static bool sign_in_window_centred() {
    auto mon = windows::window_monitor(win("login"));
    auto b = win("login").outer_bounds();
    if (!mon || !b) return false;
    const auto& wa = mon->work_area;
    const int w = static_cast<int>(overlay::kLoginWidth * mon->scale);
    const int h = static_cast<int>(overlay::kLoginHeight * mon->scale);
    return b->width == w && b->height == h && b->x == wa.x + (static_cast<int>(wa.w) - w) / 2 &&
           b->y == wa.y + (static_cast<int>(wa.h) - h) / 2;
  }
  static std::string where_the_sign_in_window_is() {
    auto b = win("login").outer_bounds();
    if (!b) return "the sign-in window is gone";
    return "the sign-in window is at " + std::to_string(b->x) + "," + std::to_string(b->y) + ", " +
           std::to_string(b->width) + " x " + std::to_string(b->height);
  }

  // Signed in, the first time through the first-run set-up.
  static void signed_in() {
    ASSERT_TRUE(pump_until([] { return win("login").is_visible() || win("main").is_visible(); }));
    if (win("login").is_visible()) {
      ASSERT_NO_FATAL_FAILURE(sign_in_through_the_set_up());
    }
  }

  // The windows a sign-out leaves: one sign-in window, centred at its normal
  // size on the screen's work area, with an empty form; nothing else.
  static void only_an_empty_sign_in_window(const std::string& name) {
    ASSERT_TRUE(pump_until([] { return win("login").is_visible(); }, std::chrono::seconds(30))) << "no sign-in window";
    // Everything that showed the account goes.
    EXPECT_TRUE(pump_until([] {
      return !win("main").is_visible() && !win("settings").is_visible() && !win("agenda").is_visible() &&
             !app_->window("captions") && !app_->window("meeting");
    })) << "bar "
        << win("main").is_visible() << ", settings " << win("settings").is_visible() << ", agenda "
        << win("agenda").is_visible() << ", captions " << (app_->window("captions") != nullptr) << ", meeting "
        << (app_->window("meeting") != nullptr);
    EXPECT_FALSE(engine::engine_running(*app_));
    EXPECT_EQ(wait_for("login", "return document.querySelector('[data-phase]')?.dataset.phase",
                       [](const json& v) { return v == "login"; }),
              "login");
    // One window of the application shows: the sign-in window.
    int shown = 0;
    for (auto* w : app_->windows()) shown += w->is_visible() ? 1 : 0;
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(pump_until(sign_in_window_centred, std::chrono::seconds(10))) << where_the_sign_in_window_is();
    // The form as a new user finds it.
    EXPECT_EQ(wait_for("login", "return document.querySelector('input[type=email]')?.value ?? null",
                       [](const json& v) { return v == ""; }),
              "");
    EXPECT_EQ(eval("login", "return !!document.querySelector('[data-code-form]')"), false);
    EXPECT_EQ(eval("login", "return document.body.textContent.includes('ana@example.com')"), false);
    screen_picture(win("login"), name);
  }

  // Signed in again, the sign-in window goes and the bar comes back, not
  // translating (the meeting's pause ended with the account); a new
  // translation shows nothing of the last conversation where the captions show.
  static void signed_in_again_nothing_of_the_last_conversation(const std::string& mode) {
    ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
    EXPECT_FALSE(win("login").is_visible());
    EXPECT_FALSE(engine::engine_running(*app_));
    EXPECT_EQ(eval("main", "return document.querySelector('[data-primary]')?.dataset.primary"), "off");
    const auto before = hellos("out").size();
    ASSERT_EQ(wait_for("main", press("[data-primary]"), is_true), true);
    ASSERT_TRUE(pump_until([&] { return hellos("out").size() > before; }, std::chrono::seconds(60)))
        << eval("main", "return document.querySelector('[data-primary]')?.outerHTML");
    const char* page = captions_page(mode);
    if (mode != "island") {
      ASSERT_TRUE(pump_until([] { return app_->window("captions") && app_->window("captions")->is_visible(); }))
          << "the captions window did not come back";
      ASSERT_TRUE(test::wait_loaded(win("captions")));
      EXPECT_EQ(wait_for("captions", "return !!document.querySelector('[data-captions=" + mode + "]')", is_true), true);
    }
    EXPECT_EQ(wait_for(
                  "main", "return document.querySelector('[data-primary]')?.dataset.primary",
                  [](const json& v) { return v == "live"; }, std::chrono::seconds(60)),
              "live");
    EXPECT_EQ(eval(page, kOldWords), false) << eval(page, "return document.body.textContent");
    EXPECT_EQ(eval(page, "return !!document.querySelector('[data-pair-live]')"), false);
    EXPECT_EQ(eval("main", kOldWords), false);
    screen_picture(win(page), "signed-in-again-" + mode);
    // Stopped again for the next test.
    ASSERT_EQ(eval("main", press("[data-primary]")), true);
    EXPECT_TRUE(pump_until([] { return !engine::engine_running(*app_); }, std::chrono::seconds(30)));
  }
};

// A signed-in user whose session can no longer be renewed is asked to sign in
// again: the sign-in window comes at its own size, centred, not at the size
// the first-run set-up left it with.
TEST_F(SignOutWindows, TheSignInWindowAskedForWhileSignedInTakesItsOwnSize) {
  ASSERT_NO_FATAL_FAILURE(signed_in());
  ASSERT_EQ(eval("main", "await __VELMORA__.invoke('show_login', {}); return true;"), true);
  ASSERT_TRUE(pump_until([] { return win("login").is_visible(); }));
  EXPECT_TRUE(pump_until(sign_in_window_centred, std::chrono::seconds(10))) << where_the_sign_in_window_is();
  ASSERT_EQ(eval("login", "await __VELMORA__.invoke('hide_login', {}); return true;"), true);
  ASSERT_TRUE(pump_until([] { return !win("login").is_visible(); }));
}

TEST_F(SignOutWindows, FromTheBarsProfileMenu) {
  ASSERT_NO_FATAL_FAILURE(translating_with_everything_open("free"));
  app_->emit("vt://settings-panel", nullptr);
  ASSERT_EQ(wait_for("main", press("[data-profile-open]"), is_true), true);
  ASSERT_EQ(wait_for("main",
                     "const i = [...document.querySelectorAll('[data-profile-card] [role=menuitem]')]"
                     ".find((e) => e.textContent.includes('Sign out')); if (!i) return false; i.click(); return true;",
                     is_true),
            true);
  ASSERT_EQ(wait_for("main", press("[data-profile-signout]"), is_true), true);
  ASSERT_NO_FATAL_FAILURE(only_an_empty_sign_in_window("signed-out-from-the-bar"));
  ASSERT_NO_FATAL_FAILURE(signed_in_again_nothing_of_the_last_conversation("free"));
}

TEST_F(SignOutWindows, FromTheTray) {
  ASSERT_NO_FATAL_FAILURE(translating_with_everything_open("island"));
  ASSERT_FALSE(panel_->registered.empty()) << "the tray did not register with the panel";
  const std::string item = panel_->registered.front().first;
  int sign_out = -1;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& e : test::read_tray_menu(*panel_, item))
      if (e.label.starts_with("Sign out") && e.enabled) sign_out = e.id;
    return sign_out >= 0;
  })) << "no Sign out in the tray's menu";
  ASSERT_TRUE(test::click_tray_menu(*panel_, item, sign_out));
  ASSERT_TRUE(pump_until(confirm_dialog)) << "no confirmation asked";
  ASSERT_NO_FATAL_FAILURE(only_an_empty_sign_in_window("signed-out-from-the-tray"));
  ASSERT_NO_FATAL_FAILURE(signed_in_again_nothing_of_the_last_conversation("island"));
}

}  // namespace
