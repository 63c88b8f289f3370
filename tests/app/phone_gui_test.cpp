// The phone in the real application: every module wired as the executable
// wires it, the real pages in real web views under Xvfb, the private sound
// server, the stand-in translation server program, and one loopback HTTP
// server playing both the hosted back end (the session the vault keeps, its
// empty tables) and the web application's telephone service.
//
// The signed-in user opens the dialer from the tray's "Make a call…", types a
// number on the keypad and calls: the service's answer names the call's room,
// and the engine joins that room on the translation server with the user's own
// language both ways and the call voice kept original. Pictures of the dialer
// in English, German and Arabic are saved for a person to look at. A refusal
// saying calls are not open yet turns the dialer to its notice until the
// service next lets the account dial; Enter typed on the keyboard dials from
// the number field only, never from another control that has the focus.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "desktop/tray/menu.hpp"
#include "storage/appstate/state.hpp"
#include "support/loopback/hosted_backend.hpp"
#include "support/loopback/http_server.hpp"
#include "support/desktop/keyboard.hpp"
#include "support/desktop/window_picture.hpp"

using namespace velmora;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPhoneRoom = "ph_0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kCall = "c-100";

json phone_call(const std::string& status) {
  return {{"id", kCall},
          {"direction", "out"},
          {"status", status},
          {"remote_e164", "+494055501987"},
          {"remote_masked", "+49 40 •••• 1987"},
          {"remote_country", "DE"},
          {"remote_kind", "landline"},
          {"remote_lang", "de"},
          {"seller_lang", "en"},
          {"contact_id", nullptr},
          {"created_at", "2026-03-02T10:00:00Z"},
          {"answered_at", nullptr},
          {"ended_at", nullptr},
          {"talk_s", nullptr},
          {"end_reason", nullptr},
          {"sip_status", nullptr}};
}

test::HttpResponse answer(int status, const json& body) { return test::hosted_answer(status, body); }

class Phone : public test::InProcessAppSuite {
 protected:
  static test::HttpServer* web_;
  // The service refuses calls as not open yet while this is set.
  static std::atomic<bool> not_open_yet_;

  static void SetUpTestSuite() {
    web_ = new test::HttpServer();
    web_->set_fallback([](const test::HttpRequest& r) {
      if (r.method == "OPTIONS") return answer(204, json());
      // The back end's tables are empty; other routes of the web application know nothing.
      if (r.path.starts_with("/rest/v1/")) return answer(200, json::array());
      return answer(404, {{"error", "not_found"}});
    });
    web_->route("GET", "/auth/v1/user", [](const test::HttpRequest&) { return answer(200, test::session_user()); });
    web_->route("POST", "/auth/v1/token", [](const test::HttpRequest&) { return answer(200, test::session()); });
    web_->route("GET", "/api/phone/access", [](const test::HttpRequest& r) {
      if (r.target.find("to=") != std::string::npos)
        return answer(200, {{"tariff", {{"country", "DE"}, {"allowed", true}}}});
      return answer(
          200,
          {{"ui", "allowed"},
           {"allowed", true},
           {"code", nullptr},
           {"message", nullptr},
           {"kyc", "approved"},
           {"verify_url", nullptr},
           {"team_view", false},
           {"service_ok", true},
           {"service_code", nullptr},
           {"from_numbers",
            json::array(
                {{{"id", "n1"}, {"e164", "+551140401234"}, {"label", "Office"}, {"shared", false}, {"selected", true}},
                 {{"id", "n2"},
                  {"e164", "+13125550148"},
                  {"label", nullptr},
                  {"shared", true},
                  {"selected", false}}})}});
    });
    web_->route("GET", "/api/phone/contacts", [](const test::HttpRequest&) {
      return answer(200, {{"contacts", json::array()}});
    });
    web_->route("GET", "/api/phone/calls", [](const test::HttpRequest&) {
      return answer(200, {{"calls", json::array()}});
    });
    web_->route("POST", "/api/phone/calls", [](const test::HttpRequest&) {
      if (not_open_yet_) return answer(503, {{"error", "phone_unavailable"}});
      return answer(200, {{"call", phone_call("created")},
                          {"room", kPhoneRoom},
                          {"simulated", true},
                          {"quote", {{"country", "DE"}, {"kind", "landline"}}}});
    });
    web_->route("GET", std::string("/api/phone/calls/") + kCall, [](const test::HttpRequest&) {
      return answer(200, {{"call", phone_call("ringing")}});
    });
    web_->route("POST", std::string("/api/phone/calls/") + kCall + "/hangup", [](const test::HttpRequest&) {
      return answer(200, {{"call", phone_call("no_answer")}});
    });

    // The room lane answers "ready" and then just serves. The island starts
    // expanded, with its buttons.
    start_suite(
        {.standin = {{"lanes", {{"room", json::array()}, {"out", json::array()}, {"in", json::array()}}}},
         .env = {.backend_url = web_->base_url(),
                 .backend_key = "anon-key-anon-key-anon-key",
                 .settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "de"}, {"tourState", "done"}},
                 .vars = {{"VELMORA_WEB_URL", web_->base_url()}, {"VT_ISLAND_VIEW", "transcript"}}},
         // The session the vault keeps (its file when the desktop has no keyring; moved into the keyring otherwise).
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
    if (IsSkipped() || HasFatalFailure() || ready_) return;
    // The kept session signs in; the service lets this account call.
    ASSERT_TRUE(pump_until([&] { return win("main").is_visible(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(pump_until([&] { return !made("GET", "/api/phone/access").empty(); }, std::chrono::seconds(60)));
    ASSERT_EQ(wait_for("main", "return document.querySelector('[data-phone-open]')?.dataset.phoneOpen ?? null",
                       [](const json& v) { return v == "dial"; }),
              "dial");
    ASSERT_TRUE(pump_until([] { return app::app_ready().load(); }));
    ready_ = true;
  }
  inline static bool ready_ = false;

  // The tray's "Make a call…" as a user chooses it until the dialer shows (a
  // call that just ended shows how it ended first: the user closes that); the
  // dialer's view then, null when it never showed. `until` says which view
  // ends the wait (any by default).
  static json open_dialer(
      const std::function<bool(const json&)>& until = [](const json& v) { return v.is_string(); },
      std::chrono::seconds limit = std::chrono::seconds(30)) {
    json view;
    pump_until(
        [&] {
          eval("main", "document.querySelector('[data-phone-done]')?.click();" + close_in("[data-phone-end]"));
          tray::on_tray_menu(*app_, "call");
          view = wait_for("main", kDialerView, until, std::chrono::seconds(2));
          return until(view);
        },
        limit);
    return view;
  }
  // A script that presses the Close button of the card, when it shows.
  static std::string close_in(const std::string& card) {
    return "const b = [...document.querySelectorAll('" + card +
           " button')].find(e => e.getAttribute('aria-label') === 'Close'); if (b) b.click();";
  }
  static constexpr const char* kDialerView =
      "return document.querySelector('[data-phone-dialer]')?.dataset.phoneDialer ?? null";
  // Types the number on the dialer's keypad, from an empty field.
  static void dial_pad(const std::string& digits) {
    ASSERT_EQ(eval("main", set_input("[data-phone-number]", "")), true);
    for (char d : digits) ASSERT_EQ(eval("main", press(std::string("[data-key=\"") + d + "\"]")), true) << d;
  }

  static std::vector<test::HttpRequest> made(const std::string& method, const std::string& path) {
    std::vector<test::HttpRequest> out;
    for (auto& r : web_->requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  static void dialer_picture(const std::string& locale) {
    ASSERT_EQ(eval("main", "await __VELMORA__.invoke('save_settings_patch', { patch: { uiLocale: '" + locale +
                               "' } }); return true;"),
              true);
    const std::string dir = locale == "ar" ? "rtl" : "ltr";
    ASSERT_EQ(wait_for("main",
                       "return document.documentElement.lang.startsWith('" + locale.substr(0, 2) +
                           "') && document.documentElement.dir === '" + dir + "'",
                       is_true),
              true);
    steady_picture("phone-dialer-" + locale);
  }
  // Saves what the bar shows once the island has settled and the window has caught up with the page.
  static void steady_picture(const std::string& name) {
    shell::Window& w = win("main");
    pump_until([&] { return eval("main", test::kIslandSettled) == true; });
    test::Picture p, before;
    pump_until([&] {
      run_js(w, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
      p = test::grab(w);
      // The window has the size the page asked for, and two grabs a frame apart agree.
      json page = eval("main", "return [innerWidth, innerHeight]");
      const double scale = w.scale_factor();
      const bool sized = page.is_array() && p.width == static_cast<int>(page[0].get<double>() * scale) &&
                         p.height == static_cast<int>(page[1].get<double>() * scale);
      const bool steady = sized && p.painted() && p.rgb == before.rgb;
      before = p;
      return steady;
    });
    test::save_picture(p, home(), name);
  }
};

test::HttpServer* Phone::web_ = nullptr;
std::atomic<bool> Phone::not_open_yet_ = false;

TEST_F(Phone, TheTraysCallOpensTheDialerAndACallJoinsItsRoomWithTheOriginalVoice) {
  // The tray's "Make a call…" opens the dialer on its keypad.
  tray::on_tray_menu(*app_, "call");
  ASSERT_EQ(wait_for("main", "return document.querySelector('[data-phone-dialer]')?.dataset.phoneDialer ?? null",
                     [](const json& v) { return v == "keypad"; }),
            "keypad");
  // Every control of the dialer has a name a screen reader can read.
  EXPECT_EQ(eval("main",
                 "return [...document.querySelectorAll('[data-phone-dialer] button, [data-phone-dialer] input, "
                 "[data-phone-dialer] select')].filter(e => !(e.getAttribute('aria-label') || e.textContent.trim() || "
                 "e.labels?.length)).map(e => e.outerHTML.slice(0, 80))"),
            json::array());

  // The number typed on the keypad, shown the way its country writes it.
  for (char d : std::string("0494055501987"))
    ASSERT_EQ(eval("main", press(std::string("[data-key=\"") + d + "\"]")), true) << d;
  EXPECT_EQ(wait_for("main", "return document.querySelector('[data-phone-number]').value",
                     [](const json& v) { return v == "+49 40 5550 1987"; }),
            "+49 40 5550 1987");
  dialer_picture("en");
  dialer_picture("de");
  dialer_picture("ar");
  ASSERT_EQ(
      eval("main", "await __VELMORA__.invoke('save_settings_patch', { patch: { uiLocale: 'en-US' } }); return true;"),
      true);

  // Calling: the service is asked with the number, the caller number and both languages.
  ASSERT_EQ(wait_for("main", press("[data-phone-call]"), is_true), true);
  ASSERT_TRUE(pump_until([&] { return !made("POST", "/api/phone/calls").empty(); }));
  const json body = json::parse(made("POST", "/api/phone/calls").front().body, nullptr, false);
  EXPECT_EQ(body, (json{{"to", "+494055501987"}, {"remote_lang", "de"}, {"seller_lang", "en"}, {"from", "n1"}}));
  EXPECT_EQ(made("POST", "/api/phone/calls").front().header("authorization").rfind("Bearer ", 0), 0u);

  // The engine joins the call's room on the translation server: the user's language both ways, the voice original.
  ASSERT_TRUE(pump_until([&] { return !hellos("room").empty(); }, std::chrono::seconds(60)))
      << standin_->all() << "\nengine: " << eval("main", "return await __VELMORA__.invoke('get_state', {})").dump();
  const json hello = hellos("room").front();
  EXPECT_EQ(hello.value("room", ""), kPhoneRoom);
  EXPECT_EQ(hello.value("speaks", ""), "en");
  EXPECT_EQ(hello.value("hears", ""), "en");
  EXPECT_EQ(hello.value("role", ""), "participant");
  EXPECT_EQ(wait_for("main", "return document.querySelector('[data-phone-call]')?.dataset.phoneCall ?? null",
                     [](const json& v) { return v == "ringing"; }),
            "ringing");
  steady_picture("phone-call-ringing");

  // Cancelling ends the call with the service's answer and leaves the room.
  ASSERT_EQ(eval("main", press("[data-phone-hangup]")), true);
  EXPECT_TRUE(pump_until([&] { return !made("POST", std::string("/api/phone/calls/") + kCall + "/hangup").empty(); }));
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_state', {})).status",
                     [](const json& v) { return v == "idle"; }),
            "idle");
}

TEST_F(Phone, ANotOpenYetRefusalGivesWayToTheKeypadOnTheServicesNextAllowingAnswer) {
  ASSERT_EQ(open_dialer(), "keypad");
  ASSERT_NO_FATAL_FAILURE(dial_pad("0494055501987"));
  not_open_yet_ = true;
  const auto calls = made("POST", "/api/phone/calls").size();
  ASSERT_EQ(wait_for("main", press("[data-phone-call]"), is_true), true);
  ASSERT_EQ(wait_for("main", kDialerView, [](const json& v) { return v == "soon"; }), "soon");
  EXPECT_EQ(made("POST", "/api/phone/calls").size(), calls + 1);
  EXPECT_NE(eval("main", "return document.querySelector('[data-phone-dialer]').textContent")
                .get<std::string>()
                .find("Calls coming soon"),
            std::string::npos);
  steady_picture("phone-soon");

  // The service opens calls. Closed and opened again a minute after its last
  // answer, the dialer asks it again, and its answer brings the keypad back:
  // no restart needed.
  not_open_yet_ = false;
  const auto asked = made("GET", "/api/phone/access").size();
  ASSERT_TRUE(wait_for("main", close_in("[data-phone-dialer]") + " " + kDialerView, [](const json& v) {
                return v.is_null();
              }).is_null());
  EXPECT_EQ(open_dialer([](const json& v) { return v == "keypad"; }, std::chrono::seconds(120)), "keypad");
  EXPECT_GT(made("GET", "/api/phone/access").size(), asked);
}

TEST_F(Phone, EnterTypedOnTheKeyboardDialsFromTheNumberFieldOnly) {
  ASSERT_EQ(open_dialer(), "keypad");
  ASSERT_NO_FATAL_FAILURE(dial_pad("049405550198"));
  const auto calls = made("POST", "/api/phone/calls").size();
  // Enter on another focused control presses that control, and places no call.
  struct Case {
    const char* name;
    const char* focus;  // gives the control the focus
    const char* shown;  // what the dialer shows after Enter
    json expected;
  };
  const Case others[] = {
      {"a key of the keypad", "document.querySelector('[data-key=\"8\"]').focus()",
       "return document.querySelector('[data-phone-number]')?.value ?? null", "+49 40 5550 1988"},
      {"the Recent tab",
       "[...document.querySelectorAll('[data-phone-dialer] [role=radio]')].find(e => e.textContent.includes('Recent'))"
       ".focus()",
       kDialerView, "recent"},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(eval("main", std::string(c.focus) + "; return document.activeElement !== document.body"), true);
    ASSERT_TRUE(test::type_key(win("main"), "Return"));
    EXPECT_EQ(wait_for("main", c.shown, [&](const json& v) { return v == c.expected; }), c.expected);
    EXPECT_EQ(made("POST", "/api/phone/calls").size(), calls);
  }
  // Back on the keypad, Enter in the number field dials.
  ASSERT_EQ(eval("main",
                 "[...document.querySelectorAll('[data-phone-dialer] [role=radio]')].find(e => "
                 "e.textContent.includes('Keypad')).click(); return true;"),
            true);
  ASSERT_EQ(wait_for("main",
                     "const f = document.querySelector('[data-phone-number]'); if (!f) return false; f.focus();"
                     "return document.activeElement === f;",
                     is_true),
            true);
  ASSERT_TRUE(test::type_key(win("main"), "Return"));
  ASSERT_TRUE(pump_until([&] { return made("POST", "/api/phone/calls").size() == calls + 1; }));
  const json body = json::parse(made("POST", "/api/phone/calls").back().body, nullptr, false);
  EXPECT_EQ(body.value("to", ""), "+494055501988");
  ASSERT_EQ(wait_for("main", press("[data-phone-hangup]"), is_true), true);
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_state', {})).status",
                     [](const json& v) { return v == "idle"; }),
            "idle");
  // The presses on the other controls placed no call of their own, then or later.
  EXPECT_EQ(made("POST", "/api/phone/calls").size(), calls + 1);
}

}  // namespace
