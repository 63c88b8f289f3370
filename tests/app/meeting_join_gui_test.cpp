// Joining a meeting from the agenda window in the real application: every
// module wired as the executable wires it, the real pages in real web views
// under Xvfb, the private sound server, and one loopback HTTP server playing
// the hosted back end (the session the vault keeps, its renewal) and the web
// application (the meetings ahead, the one-time sign-in address of the rooms
// site, the room's page).
//
// The session has expired on the web application's side: the join renews it
// and opens the meeting window on the address the web application hands over.
// The bar docks on that window, and the island menu's dock item detaches it and
// attaches it again. When the session cannot be renewed, the user is told so
// on the bar and the sign-in window comes up; no meeting window opens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "desktop/windows/dock.hpp"
#include "storage/appstate/state.hpp"
#include "support/app/app_in_process.hpp"
#include "support/loopback/hosted_backend.hpp"
#include "support/loopback/http_server.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::hosted_answer;
using velmora::test::pump_until;

namespace {

namespace fs = std::filesystem;

constexpr const char* kMeeting = "abc-defg-hij";
constexpr const char* kOneTime = "t=one-time";

class MeetingJoin : public test::InProcessAppSuite {
 protected:
  static test::HttpServer* web_;
  // The web application takes the session's access token only once it has been renewed.
  static std::atomic<bool> session_expired_;
  // The back end refuses to renew the session.
  static std::atomic<bool> renewal_refused_;

  static void SetUpTestSuite() {
    web_ = new test::HttpServer();
    web_->set_fallback([](const test::HttpRequest& r) {
      if (r.method == "OPTIONS") return hosted_answer(204, json());
      // The back end's tables are empty; other routes of the web application know nothing.
      if (r.path.starts_with("/rest/v1/")) return hosted_answer(200, json::array());
      return hosted_answer(404, {{"error", "not_found"}});
    });
    web_->route("GET", "/auth/v1/user",
                [](const test::HttpRequest&) { return hosted_answer(200, test::session_user()); });
    web_->route("POST", "/auth/v1/token", [](const test::HttpRequest&) {
      if (renewal_refused_)
        return hosted_answer(400, {{"error", "invalid_grant"}, {"error_code", "refresh_token_not_found"}});
      session_expired_ = false;
      return hosted_answer(200, test::session());
    });
    web_->route("GET", "/api/rooms/upcoming", [](const test::HttpRequest&) {
      const auto in_an_hour = std::chrono::system_clock::now() + std::chrono::hours(1);
      const std::time_t t = std::chrono::system_clock::to_time_t(in_an_hour);
      char starts[32];
      std::strftime(starts, sizeof starts, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
      return hosted_answer(200, {{"meetings", json::array({{{"id", kMeeting},
                                                            {"title", "Weekly sync"},
                                                            {"starts_at", starts},
                                                            {"duration_min", 30},
                                                            {"status", "scheduled"},
                                                            {"visibility", "private"},
                                                            {"url", web_->base_url() + "/" + kMeeting}}})}});
    });
    web_->route("GET", "/api/rooms/live", [](const test::HttpRequest&) {
      return hosted_answer(200, {{"rooms", json::array()}});
    });
    web_->route("POST", "/api/desktop/handoff", [](const test::HttpRequest&) {
      if (session_expired_) return hosted_answer(401, {{"error", "unauthorized"}});
      return hosted_answer(200, {{"url", web_->base_url() + "/" + kMeeting + "?embed=app&" + kOneTime}});
    });
    web_->route("GET", std::string("/") + kMeeting, [](const test::HttpRequest&) {
      test::HttpResponse r;
      r.content_type = "text/html; charset=utf-8";
      r.body = "<!doctype html><title>Weekly sync</title><body>Weekly sync</body>";
      return r;
    });

    start_suite(
        {.standin = {{"lanes", {{"out", json::array()}, {"in", json::array()}}}},
         .env = {.backend_url = web_->base_url(),
                 .backend_key = "anon-key-anon-key-anon-key",
                 .settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "de"}, {"tourState", "done"}},
                 .vars = {{"VELMORA_WEB_URL", web_->base_url()}}},
         // The session the vault keeps (its file when the desktop has no keyring).
         .before_start = [](const fs::path& data) {
           std::ofstream(data / "auth.json") << json{{"sb-127-auth-token", test::session().dump()}}.dump();
         }});
  }

  static void TearDownTestSuite() {
    InProcessAppSuite::TearDownTestSuite();
    if (web_) web_->stop();
  }

  void SetUp() override {
    require_app();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(pump_until([&] { return win("main").is_visible(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(pump_until([] { return app::app_ready().load(); }));
  }

  static std::vector<test::HttpRequest> made(const std::string& method, const std::string& path) {
    std::vector<test::HttpRequest> out;
    for (auto& r : web_->requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  // The agenda window with the meeting's panel open, as a user clicks the meeting in the week.
  static void open_meeting_panel() {
    if (!win("agenda").is_visible()) {
      ASSERT_EQ(eval("main", "await __VELMORA__.invoke('open_window', { kind: 'agenda', params: null }); return true;"),
                true);
    }
    ASSERT_TRUE(pump_until([] { return win("agenda").is_visible(); }));
    ASSERT_EQ(
        wait_for("agenda",
                 std::string("const b = document.querySelector('[data-block=\"") + kMeeting +
                     "\"]'); if (!b) return false; b.click(); return !!document.querySelector('[data-panel-join]');",
                 is_true),
        true);
  }
  // Saves the window's picture once its page has drawn what the test just read from it.
  static void picture(const char* label, const std::string& name) {
    test::run_js(win(label),
                 "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    test::Picture p;
    pump_until([&] { return (p = test::grab(win(label))).painted(); });
    test::save_picture(p, home(), name);
  }
  static bool meeting_window_shows() {
    auto* w = app_->window("meeting");
    return w && w->gtk_window() && w->is_visible();
  }
};

test::HttpServer* MeetingJoin::web_ = nullptr;
std::atomic<bool> MeetingJoin::session_expired_ = false;
std::atomic<bool> MeetingJoin::renewal_refused_ = false;

TEST_F(MeetingJoin, AnExpiredSessionIsRenewedAndTheMeetingWindowOpensSignedIn) {
  session_expired_ = true;
  ASSERT_NO_FATAL_FAILURE(open_meeting_panel());
  picture("agenda", "meeting-join-panel");
  const auto renewals = made("POST", "/auth/v1/token").size();
  ASSERT_EQ(eval("agenda", press("[data-panel-join]")), true);

  // The web application refused the expired session once; renewed, it handed the address over.
  ASSERT_TRUE(pump_until([] { return meeting_window_shows(); })) << "no meeting window";
  ASSERT_TRUE(test::wait_loaded(win("meeting")));
  EXPECT_NE(win("meeting").current_uri().find(kOneTime), std::string::npos) << win("meeting").current_uri();
  const auto handoffs = made("POST", "/api/desktop/handoff");
  ASSERT_EQ(handoffs.size(), 2u);
  for (const auto& h : handoffs)
    EXPECT_EQ(json::parse(h.body, nullptr, false),
              (json{{"next", std::string("/") + kMeeting + "?embed=app"}, {"target", "rooms"}}));
  EXPECT_EQ(made("POST", "/auth/v1/token").size(), renewals + 1);
  EXPECT_FALSE(win("login").is_visible());
  picture("meeting", "meeting-join-window");

  // With the agenda closed (the bar would dock on it too), the bar docks on the
  // meeting window; the island menu's dock item detaches it and attaches it again.
  win("agenda").hide();
  auto docked_on = [](const char* label) {
    return pump_until([&] { return windows::dock_state(*app_).target == std::optional<std::string>(label); });
  };
  ASSERT_TRUE(docked_on("meeting")) << "the bar did not dock on the meeting window";
  const std::string menu_item =
      "return (() => { const m = document.querySelector('[data-island-menu]');"
      " if (!m) { document.querySelector('button[aria-label=\"Island menu\"]')?.click();"
      " return null; } return m.querySelector('[data-dock-menu]')?.dataset.dockMenu ?? null; })()";
  for (const auto& [shown, after] : {std::pair{"release", ""}, std::pair{"attach", "meeting"}}) {
    SCOPED_TRACE(shown);
    ASSERT_EQ(wait_for("main", menu_item, [&](const json& v) { return v == shown; }), shown)
        << windows::dock_value_to_json(windows::dock_state(*app_)).dump();
    ASSERT_EQ(eval("main", press("[data-dock-menu]")), true);
    if (*after) {
      EXPECT_TRUE(docked_on(after));
    } else {
      EXPECT_TRUE(pump_until([] {
        const auto d = windows::dock_state(*app_);
        return !d.target && d.released && d.candidate == std::optional<std::string>("meeting");
      }));
    }
  }

  auto closed = test::run_js(win("main"), "return await __VELMORA__.invoke('close_meeting', {})");
  EXPECT_TRUE(closed && closed->ok);
  EXPECT_TRUE(pump_until([] { return !meeting_window_shows(); }));
}

TEST_F(MeetingJoin, ASessionThatCannotBeRenewedIsSaidOnTheBarAndTheSignInWindowComesUp) {
  session_expired_ = true;
  renewal_refused_ = true;
  ASSERT_NO_FATAL_FAILURE(open_meeting_panel());
  ASSERT_EQ(eval("agenda", press("[data-panel-join]")), true);

  const std::string told = "Your session ended. Sign in again to open the meeting.";
  EXPECT_EQ(wait_for("main", "return document.querySelector('[data-toast]')?.textContent ?? null",
                     [&](const json& v) { return v == told; }),
            told);
  EXPECT_TRUE(pump_until([] { return win("login").is_visible(); })) << "no sign-in window";
  EXPECT_FALSE(meeting_window_shows());
  picture("login", "meeting-join-session-ended");
}

}  // namespace
