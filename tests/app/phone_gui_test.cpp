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
// in English, German and Arabic are saved for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "support/app_in_process.hpp"
#include "desktop/tray/menu.hpp"
#include "storage/appstate/state.hpp"
#include "support/http_server.hpp"
#include "support/window_picture.hpp"

using namespace velmora;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

namespace fs = std::filesystem;

constexpr const char* kRoom = "ph_0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kCall = "c-100";

std::string b64url(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : in) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += abc[(v >> bits) & 63];
    }
  }
  if (bits > 0) out += abc[(v << (6 - bits)) & 63];
  return out;
}

// An access token of the hosted back end's form for user u1, good for an hour.
std::string access_token() {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return b64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
         b64url(json{{"sub", "u1"}, {"exp", now + 3600}, {"iat", now}}.dump()) + ".c2ln";
}

json session_user() {
  return {{"id", "u1"},
          {"email", "ana@example.com"},
          {"aud", "authenticated"},
          {"app_metadata", json::object()},
          {"user_metadata", {{"full_name", "Ana Lima"}}},
          {"created_at", ""}};
}

json session() {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return {{"access_token", access_token()}, {"refresh_token", "refresh-1"},
          {"token_type", "bearer"},         {"expires_in", 3600},
          {"expires_at", now + 3600},       {"user", session_user()}};
}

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

// The pages' origin is the application's scheme: every answer allows it, and preflights pass.
test::HttpResponse answer(int status, const json& body) {
  auto r = test::HttpResponse::json(status, body.is_null() ? std::string() : body.dump());
  r.headers = {{"Access-Control-Allow-Origin", "*"},
               {"Access-Control-Allow-Headers",
                "authorization, content-type, apikey, x-client-info, x-supabase-api-version, accept-profile, "
                "content-profile, prefer"},
               {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS"}};
  return r;
}

class Phone : public test::InProcessAppSuite {
 protected:
  static test::HttpServer* web_;

  static void SetUpTestSuite() {
    web_ = new test::HttpServer();
    web_->set_fallback([](const test::HttpRequest& r) {
      if (r.method == "OPTIONS") return answer(204, json());
      // The back end's tables are empty; other routes of the web application know nothing.
      if (r.path.starts_with("/rest/v1/")) return answer(200, json::array());
      return answer(404, {{"error", "not_found"}});
    });
    web_->route("GET", "/auth/v1/user", [](const test::HttpRequest&) { return answer(200, session_user()); });
    web_->route("POST", "/auth/v1/token", [](const test::HttpRequest&) { return answer(200, session()); });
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
      return answer(200, {{"call", phone_call("created")},
                          {"room", kRoom},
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
           std::ofstream(data / "auth.json") << json{{"sb-127-auth-token", session().dump()}}.dump();
         }});
  }

  static void TearDownTestSuite() {
    InProcessAppSuite::TearDownTestSuite();
    if (web_) web_->stop();
  }

  void SetUp() override { require_app(); }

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

TEST_F(Phone, TheTraysCallOpensTheDialerAndACallJoinsItsRoomWithTheOriginalVoice) {
  // The kept session signs in; the service lets this account call.
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(pump_until([&] { return !made("GET", "/api/phone/access").empty(); }, std::chrono::seconds(60)));
  ASSERT_EQ(wait_for("main", "return document.querySelector('[data-phone-open]')?.dataset.phoneOpen ?? null",
                     [](const json& v) { return v == "dial"; }),
            "dial");
  ASSERT_TRUE(pump_until([] { return app::app_ready().load(); }));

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
  EXPECT_EQ(hello.value("room", ""), kRoom);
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

}  // namespace
