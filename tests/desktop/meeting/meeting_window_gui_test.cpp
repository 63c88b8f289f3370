// The meeting window in real web views: a remote page on a loopback server
// talks through its document title, its navigations stay on the rooms site, and
// closing it settles the meeting and may switch translation back on.
//
// One shell and its bar page serve every test of the program: each web view
// starts a web process, the slowest step of these tests on a loaded machine.
// Each test gets its own server, meeting record and event list.
#include <gtest/gtest.h>

#include "storage/appstate/state.hpp"
#include "engine/engine.hpp"
#include "desktop/meeting/meeting.hpp"
#include "desktop/meeting/site.hpp"
#include "desktop/meeting/state.hpp"
#include "base/runtime/runtime.hpp"
#include "desktop/shell/embedded_pages.hpp"
#include "desktop/shell/gui_support.hpp"
#include "support/loopback/http_server.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

#include <atomic>
#include <mutex>
#include <thread>

using namespace velmora;
using namespace velmora::meeting;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

constexpr const char* kSignInOrigin = "https://accounts.signin.test";

// A rooms page that reports nothing until the test sets its title.
const char* kRoomPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>Rooms</title></head>"
    "<body>room</body></html>";
// A page that reports a burst of messages as soon as it runs, one per task (the
// web engine reports the title once per task that changed it).
const char* kBurstPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>Rooms</title></head><body><script>"
    "const titles = ['VT|2|0|First', 'VTC|1|0|pt|en|Ana|um|one', 'Rooms — lobby', 'VTC|2|1|pt|en|Eu|dois|two',"
    " 'VT|3|1|Second'];"
    "const next = () => { document.title = titles.shift(); if (titles.length) setTimeout(next, 0); };"
    "next();"
    "</script></body></html>";

class MeetingWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    app::quit_requested().store(false);
    shell::AppConfig c;
    c.identifier = "com.velmora.desktop.test";
    c.product_name = "Velmora";
    c.version = "0.0.0";
    c.pages = shell::embedded_files();
    c.webview_data_dir = (suite_dir_->path() / "webview").string();
    shell::WindowConfig main{.label = "main", .url = "index.html", .title = "Main", .width = 300, .height = 200};
    c.windows = {main};
    app_ = new shell::Shell(c);
    if (!app_->init_gtk()) return;
    // The test thread holds the main context for the whole program, as the
    // running main loop does in the application: closures posted from other
    // threads then wait for the loop instead of running on the poster's thread.
    owns_context_ = g_main_context_acquire(nullptr);
    manage_meeting_state(*app_);
    if (!app_->create_window(main).has_value() || !test::wait_loaded(*app_->window("main"))) return;
    auto listening = run_js(*app_->window("main"),
                            "window.__got = [];"
                            "for (const e of ['vt://meeting', 'vt://meeting-caption', 'vt://log'])"
                            "  await __VELMORA__.listen(e, ev => window.__got.push([ev.event, ev.payload]));");
    suite_ready_ = listening && listening->ok;
    asked_hook_ = g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, note_navigation,
                                             nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    if (asked_hook_) g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), asked_hook_);
    asked_hook_ = 0;
    delete app_;
    app_ = nullptr;
    if (owns_context_) g_main_context_release(nullptr);
    owns_context_ = false;
    delete suite_dir_;
    suite_dir_ = nullptr;
  }

  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    ASSERT_TRUE(suite_ready_) << "the shell and its bar page did not start";
    server_.route("GET", "/room", [](const test::HttpRequest&) { return page(kRoomPage); });
    server_.route("GET", "/other", [](const test::HttpRequest&) { return page(kRoomPage); });
    server_.route("GET", "/burst", [](const test::HttpRequest&) { return page(kBurstPage); });
    server_.route("GET", "/framed", [](const test::HttpRequest&) {
      return page(
          "<!doctype html><html><body><iframe src='https://elsewhere.test/frame'></iframe>"
          "<iframe src='https://accounts.signin.test/gsi/button'></iframe>"
          "<iframe src='/other'></iframe></body></html>");
    });
    server_.route("GET", "/login", [](const test::HttpRequest&) { return page(kRoomPage); });
    server_.route("GET", "/jump", [](const test::HttpRequest&) {
      test::HttpResponse r;
      r.status = 302;
      r.headers.push_back({"Location", "https://elsewhere.test/landing"});
      return r;
    });
    set_meeting_site({server_.base_url(), "velmora.example", kSignInOrigin});

    MeetingHost host;
    host.pause_engine = [this](AppHandle&) { note("pause"); };
    host.engine_running = [this](AppHandle&) { return running_.load(); };
    host.start_engine = [this](AppHandle&) -> std::expected<void, std::string> {
      note("start");
      if (!start_error_.empty()) return std::unexpected(start_error_);
      return {};
    };
    host.save_geometry = [this](shell::Window& w) { note("save " + w.label()); };
    host.resume_delay = std::chrono::milliseconds(20);
    host.run_resume = [this](std::function<void()> resume) {
      ++resumes_posted_;
      runtime::post_blocking([this, resume = std::move(resume)] {
        resume();
        ++resumes_done_;
      });
    };
    set_meeting_host(std::move(host));
    engine::resume_after_meeting_flag().store(false);
    app::quit_requested().store(false);
    app_->url_opener = [this](const std::string& url) -> std::expected<void, std::string> {
      note("browser " + url);
      return {};
    };
    asked_.clear();
    ASSERT_TRUE(run_js(*app_->window("main"), "window.__got = []")->ok);
  }
  void TearDown() override {
    if (!app_) return;
    // A switch back on still under way reads this test's host.
    pump_until([&] { return resumes_done_.load() == resumes_posted_.load(); });
    for (const char* label : {kMeetingLabel, "outside"})
      if (auto* w = app_->window(label)) {
        w->destroy();
        pump_until([&] { return app_->window(label) == nullptr; });
      }
    {
      auto state = meeting_state(*app_);
      std::lock_guard lock(state->mu);
      state->meeting.reset();
    }
    app_->url_opener = nullptr;
    app::quit_requested().store(false);
    set_meeting_host(default_meeting_host());
    set_meeting_site(built_in_meeting_site());
  }

  // Every navigation a web view was asked to decide, as the question is asked;
  // the window decides within the same call.
  static gboolean note_navigation(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
    if (!WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) return TRUE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    asked_.push_back(uri ? uri : "");
    return TRUE;
  }
  static bool asked(const std::string& uri) { return std::find(asked_.begin(), asked_.end(), uri) != asked_.end(); }
  // A round trip through the meeting window's web process: a navigation it was
  // told to go on with has then started to load (page_at turns false).
  void round_trip() { ASSERT_TRUE(run_js(*meeting_window(), "return 1")); }
  // Waits until every switch back on that a close started has run to its end.
  bool resumes_finished() {
    return pump_until([&] { return resumes_done_.load() == resumes_posted_.load(); });
  }

  static test::HttpResponse page(const char* html) {
    test::HttpResponse r;
    r.content_type = "text/html; charset=utf-8";
    r.body = html;
    return r;
  }

  void note(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool called(const std::string& s) {
    auto c = calls();
    return std::find(c.begin(), c.end(), s) != c.end();
  }

  // Runs `fn` on another thread, as the dispatcher's workers do, while the main
  // loop keeps turning.
  template <class F>
  auto off_main(F fn) -> decltype(fn()) {
    std::optional<decltype(fn())> out;
    std::atomic<bool> done{false};
    std::thread t([&] {
      out.emplace(fn());
      done = true;
    });
    pump_until([&] { return done.load(); });
    t.join();
    return std::move(*out);
  }
  std::expected<void, std::string> open(const std::string& room, const std::string& path) {
    return off_main([&] { return open_meeting(*app_, room, server_.base_url() + path); });
  }
  void close() {
    off_main([&] {
      close_meeting_window(*app_);
      return 0;
    });
  }

  shell::Window* meeting_window() {
    auto* w = app_->window(kMeetingLabel);
    return w && w->gtk_window() ? w : nullptr;
  }
  std::string window_title() { return gtk_window_get_title(GTK_WINDOW(meeting_window()->gtk_window())); }
  void set_page_title(const std::string& t) {
    ASSERT_TRUE(run_js(*meeting_window(), "document.title = " + json(t).dump() + ";")->ok);
  }
  // Events the bar's page received: [name, payload] pairs.
  json got() {
    auto r = run_js(*app_->window("main"), "return window.__got");
    return r && r->ok ? r->value : json::array();
  }
  json got_named(const std::string& name) {
    json out = json::array();
    for (const auto& e : got())
      if (e[0] == name) out.push_back(e[1]);
    return out;
  }
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
      if (r.path == path) ++n;
    return n;
  }
  bool page_at(const std::string& path) {
    auto* w = meeting_window();
    if (!w) return false;
    return w->page_loaded() && w->current_uri().starts_with(server_.base_url() + path);
  }

  static inline test::TempDir* suite_dir_ = new test::TempDir;
  static inline shell::Shell* app_ = nullptr;
  static inline bool owns_context_ = false;
  static inline bool suite_ready_ = false;
  static inline gulong asked_hook_ = 0;
  static inline std::vector<std::string> asked_;

  test::HttpServer server_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::atomic<bool> running_{false};
  std::string start_error_;
  std::atomic<int> resumes_posted_{0}, resumes_done_{0};
};

TEST_F(MeetingWindow, OpensTheRemotePageWithoutTheBridge) {
  ASSERT_TRUE(open("  new ", "/room?embed=app").has_value());
  shell::Window* w = meeting_window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(calls(), std::vector<std::string>{"pause"});
  EXPECT_TRUE(w->is_visible());
  EXPECT_EQ(window_title(), kBaseTitle);
  ASSERT_TRUE(pump_until([&] { return page_at("/room"); }));
  auto r = run_js(*w, "return typeof window.__VELMORA__");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->value, "undefined");

  auto m = current_meeting(*app_);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->room, "new");
  EXPECT_TRUE(m->open);
  EXPECT_GT(m->since, 0u);
  ASSERT_TRUE(pump_until([&] { return got_named("vt://meeting").size() == 1; }));
  EXPECT_EQ(got_named("vt://meeting")[0], json::parse(write_meeting_state(m).dump()));
  EXPECT_EQ(meeting_status(*app_), write_meeting_state(m));
}

TEST_F(MeetingWindow, RefusedRoomsAndAddressesChangeNothing) {
  const struct {
    std::string room, url;
  } cases[] = {
      {"abc", server_.base_url() + "/room"},    {"ab cd", server_.base_url() + "/room"},
      {"", server_.base_url() + "/room"},       {"room-1", "http://rooms.velmora.example/r"},
      {"room-1", "https://evil.test/r"},        {"room-1", "vtapp://localhost/index.html"},
      {"room-1", "http://localhost:notaport/"},
  };
  for (const auto& c : cases) {
    auto r = off_main([&] { return open_meeting(*app_, c.room, c.url); });
    ASSERT_FALSE(r.has_value()) << c.room << " " << c.url;
    EXPECT_EQ(r.error(), "invalid_meeting");
  }
  EXPECT_TRUE(calls().empty());  // translation was not paused
  EXPECT_EQ(meeting_window(), nullptr);
  EXPECT_FALSE(meeting_recorded(*app_));
  EXPECT_EQ(focus_meeting(*app_).error(), "no_meeting");
}

TEST_F(MeetingWindow, TitleMessagesUpdateTheMeetingAndReachTheViews) {
  ASSERT_TRUE(open("room-1", "/room").has_value());
  ASSERT_TRUE(pump_until([&] { return page_at("/room"); }));
  const auto since = current_meeting(*app_)->since;

  set_page_title("VT|3|1|Weekly sync");
  ASSERT_TRUE(pump_until([&] { return got_named("vt://meeting").size() == 2; }));
  EXPECT_EQ(window_title(), "Weekly sync — Velmora");
  EXPECT_EQ(got_named("vt://meeting")[1],
            json::parse(R"({"room":"room-1","since":)" + std::to_string(since) +
                        R"(,"people":3,"muted":true,"title":"Weekly sync","open":true})"));

  set_page_title("VTC|12|1|pt|en|Ana|Bom dia|Good morning");
  ASSERT_TRUE(pump_until([&] { return got_named("vt://meeting-caption").size() == 1; }));
  EXPECT_EQ(
      got_named("vt://meeting-caption")[0],
      json::parse(
          R"({"seq":12,"self":true,"srcLang":"pt","lang":"en","name":"Ana","src":"Bom dia","text":"Good morning"})"));

  // Ordinary and malformed titles change nothing: the page's titles are
  // handled in order, so once the last one's event is in, the others were seen.
  for (const char* t : {"Rooms — lobby", "VT|-1|1|x", "VTC|12|0|pt|en|Ana", "VT|3"}) set_page_title(t);
  set_page_title("VT|+7|1");
  ASSERT_TRUE(pump_until([&] { return got_named("vt://meeting").size() >= 3; }));
  EXPECT_EQ(got_named("vt://meeting").size(), 3u);
  EXPECT_EQ(got_named("vt://meeting-caption").size(), 1u);
  EXPECT_EQ(window_title(), kBaseTitle);
  auto m = current_meeting(*app_);
  EXPECT_EQ(m->people, 7u);
  EXPECT_TRUE(m->muted);
  EXPECT_EQ(m->title, "");
  EXPECT_EQ(m->since, since);
}

TEST_F(MeetingWindow, EveryTitleOfABurstArrivesInOrder) {
  ASSERT_TRUE(open("new", "/burst").has_value());
  ASSERT_TRUE(pump_until([&] { return got_named("vt://meeting").size() == 3; })) << got().dump();
  ASSERT_TRUE(pump_until([&] { return got_named("vt://meeting-caption").size() == 2; }));
  json names = json::array();
  for (const auto& e : got()) {
    if (e[0] == "vt://meeting") names.push_back("state " + e[1]["title"].get<std::string>());
    if (e[0] == "vt://meeting-caption") names.push_back("caption " + e[1]["text"].get<std::string>());
  }
  EXPECT_EQ(names, json::parse(R"(["state ", "state First", "caption one", "caption two", "state Second"])"));
  EXPECT_EQ(window_title(), "Second — Velmora");
}

TEST_F(MeetingWindow, StateMessageWithoutAMeetingStillRenamesAndAnnounces) {
  // A remote window carrying the meeting hooks, with no meeting recorded.
  auto cfg = meeting_window_config(*app_, server_.base_url() + "/room");
  cfg.visible = true;
  ASSERT_TRUE(app_->create_window(cfg).has_value());
  ASSERT_TRUE(pump_until([&] { return page_at("/room"); }));
  set_page_title("VT|4|0|Standup");
  ASSERT_TRUE(pump_until([&] { return got_named("vt://meeting").size() == 1; }));
  EXPECT_EQ(got_named("vt://meeting")[0], json::parse(write_meeting_state(std::nullopt).dump()));
  EXPECT_EQ(window_title(), "Standup — Velmora");
  EXPECT_FALSE(meeting_recorded(*app_));
}

TEST_F(MeetingWindow, NavigationsStayOnTheRoomsSite) {
  ASSERT_TRUE(open("room-1", "/room").has_value());
  ASSERT_TRUE(pump_until([&] { return page_at("/room"); }));
  shell::Window& w = *meeting_window();

  // Outside web pages go to the browser, by link or by redirect; the page stays.
  ASSERT_TRUE(run_js(w, "location.href = 'https://elsewhere.test/page'")->ok);
  ASSERT_TRUE(pump_until([&] { return called("browser https://elsewhere.test/page"); }));
  ASSERT_TRUE(run_js(w, "location.href = '/jump'")->ok);
  ASSERT_TRUE(pump_until([&] { return called("browser https://elsewhere.test/landing"); }));
  EXPECT_EQ(requests_to("/jump"), 1u);
  // Anything that is not a web address is refused outright: the app's own pages
  // included. The page's task that follows the assignment runs after the page
  // has handed the navigation on (to the window's decision, or refused it
  // itself); a round trip later a navigation that was let through is loading.
  for (const char* target : {"vtapp://localhost/index.html", "file:///etc/hostname", "data:text/html,x"}) {
    ASSERT_TRUE(
        run_js(w, std::string("location.href = '") + target + "'; await new Promise(r => setTimeout(r, 0));")->ok);
    round_trip();
    EXPECT_TRUE(page_at("/room")) << target;
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"pause", "browser https://elsewhere.test/page",
                                               "browser https://elsewhere.test/landing"}));

  // Another page of the rooms site is fine.
  ASSERT_TRUE(run_js(w, "location.href = '/other'")->ok);
  ASSERT_TRUE(pump_until([&] { return page_at("/other"); }));
}

TEST_F(MeetingWindow, FramesOfThePageOpenNothing) {
  // An outside frame (and a sign-in frame) stays empty; a frame of the rooms site loads.
  ASSERT_TRUE(open("room-1", "/framed").has_value());
  ASSERT_TRUE(pump_until([&] { return page_at("/framed") && requests_to("/other") == 1; }));
  ASSERT_TRUE(pump_until(
      [&] { return asked("https://elsewhere.test/frame") && asked(std::string(kSignInOrigin) + "/gsi/button"); }));
  round_trip();
  EXPECT_EQ(calls(), std::vector<std::string>{"pause"});
  EXPECT_EQ(requests_to("/login"), 0u);
  EXPECT_TRUE(page_at("/framed"));
}

TEST_F(MeetingWindow, GoogleSignInEndsOnTheRoomsSignInPage) {
  ASSERT_TRUE(open("room-1", "/room").has_value());
  ASSERT_TRUE(pump_until([&] { return page_at("/room"); }));
  ASSERT_TRUE(run_js(*meeting_window(), std::string("location.href = '") + kSignInOrigin + "/o/oauth2?x=1'")->ok);
  ASSERT_TRUE(pump_until([&] { return page_at("/login"); }));
  EXPECT_EQ(meeting_window()->current_uri(), server_.base_url() + "/login?next=%2Fnew%3Fembed%3Dapp");
  EXPECT_EQ(calls(), std::vector<std::string>{"pause"});  // nothing went to the browser

  // Opening the same room again from the sign-in page loads the room once more.
  ASSERT_TRUE(open("room-1", "/room").has_value());
  ASSERT_TRUE(pump_until([&] { return page_at("/room"); }));
  EXPECT_EQ(requests_to("/room"), 2u);
}

TEST_F(MeetingWindow, SameRoomOnlyFocusesAnotherRoomNavigatesAndResets) {
  ASSERT_TRUE(open("new", "/room").has_value());
  ASSERT_TRUE(pump_until([&] { return page_at("/room"); }));
  set_page_title("VT|5|1|Daily");
  ASSERT_TRUE(pump_until([&] { return current_meeting(*app_)->people == 5; }));
  const auto first = *current_meeting(*app_);
  shell::Window* w = meeting_window();

  ASSERT_TRUE(open("new", "/other").has_value());
  round_trip();
  EXPECT_EQ(meeting_window(), w);
  EXPECT_TRUE(page_at("/room"));
  EXPECT_EQ(requests_to("/other"), 0u);
  EXPECT_EQ(*current_meeting(*app_), first);

  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a later "since"
  ASSERT_TRUE(open("room-2", "/other").has_value());
  ASSERT_TRUE(pump_until([&] { return page_at("/other"); }));
  EXPECT_EQ(meeting_window(), w);
  auto m = *current_meeting(*app_);
  EXPECT_EQ(m.room, "room-2");
  EXPECT_GT(m.since, first.since);
  EXPECT_EQ(m.people, 0u);
  EXPECT_FALSE(m.muted);
  EXPECT_EQ(m.title, "");
  EXPECT_TRUE(focus_meeting(*app_).has_value());
}

TEST_F(MeetingWindow, DevicesOnlyForPagesOfTheRoomsSite) {
  ASSERT_TRUE(open("room-1", "/room").has_value());
  ASSERT_TRUE(pump_until([&] { return page_at("/room"); }));
  shell::WindowConfig blank{.label = "outside", .url = "about:blank", .title = "x", .width = 200, .height = 200};
  blank.remote = true;
  auto outside = app_->create_window(blank);
  ASSERT_TRUE(outside.has_value());
  ASSERT_TRUE(test::wait_loaded(**outside));

  using K = shell::PermissionRequest::Kind;
  using A = shell::PermissionAnswer;
  const struct {
    shell::PermissionRequest request;
    A on_site, outside;
  } cases[] = {
      {{K::UserMedia, true, false, false}, A::Allow, A::Default},
      {{K::UserMedia, false, true, false}, A::Allow, A::Default},
      {{K::UserMedia, true, true, false}, A::Allow, A::Default},
      {{K::UserMedia, false, false, true}, A::Allow, A::Default},
      {{K::UserMedia, false, false, false}, A::Default, A::Default},
      {{K::Geolocation}, A::Default, A::Default},
      {{K::Notifications}, A::Default, A::Default},
      {{K::PointerLock}, A::Default, A::Default},
      {{K::Other}, A::Default, A::Default},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on_meeting_permission(*meeting_window(), c.request), c.on_site) << static_cast<int>(c.request.kind);
    EXPECT_EQ(on_meeting_permission(**outside, c.request), c.outside) << static_cast<int>(c.request.kind);
  }

  // Another local page in the meeting window (a navigation the window allows)
  // is not the rooms site: it asks for the microphone and gets nothing.
  test::HttpServer other;
  other.route("GET", "/room", [](const test::HttpRequest&) { return page(kRoomPage); });
  meeting_window()->load_url(other.base_url() + "/room");
  ASSERT_TRUE(pump_until([&] { return meeting_window()->current_uri() == other.base_url() + "/room"; }));
  for (const auto& c : cases)
    EXPECT_EQ(on_meeting_permission(*meeting_window(), c.request), A::Default) << static_cast<int>(c.request.kind);
}

TEST_F(MeetingWindow, ClosingSettlesTheMeetingAndMaySwitchTranslationBackOn) {
  const struct {
    const char* name;
    bool flag, quitting, running;
    std::string start_error;
    bool starts;
    std::string log;
  } cases[] = {
      {"paused 1:1", true, false, false, "", true, "reunião fechada: tradução do PC religada"},
      {"failed start", true, false, false, "sem microfone", true,
       "não foi possível religar depois da reunião: sem microfone"},
      {"room run", false, false, false, "", false, ""},
      {"quitting", true, true, false, "", false, ""},
      {"already running", true, false, true, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open("room-1", "/room").has_value());
    ASSERT_TRUE(pump_until([&] { return page_at("/room"); }));
    {
      std::lock_guard lock(mu_);
      calls_.clear();
    }
    ASSERT_TRUE(run_js(*app_->window("main"), "window.__got = []")->ok);
    engine::resume_after_meeting_flag().store(c.flag);
    app::quit_requested().store(c.quitting);
    running_ = c.running;
    start_error_ = c.start_error;

    const int posted = resumes_posted_.load();
    close();
    EXPECT_EQ(resumes_posted_.load() - posted, c.flag && !c.quitting ? 1 : 0);
    EXPECT_FALSE(meeting_recorded(*app_));
    EXPECT_FALSE(engine::resume_after_meeting_flag().load());
    if (!c.quitting) {
      EXPECT_EQ(meeting_window(), nullptr);
      ASSERT_TRUE(pump_until([&] { return got_named("vt://meeting").size() == 1; }));
      EXPECT_EQ(got_named("vt://meeting")[0]["open"], false);
    }
    if (!c.log.empty()) {
      ASSERT_TRUE(pump_until([&] { return got_named("vt://log").size() == 1; }));
      EXPECT_EQ(got_named("vt://log")[0], c.log);
    } else {
      ASSERT_TRUE(resumes_finished());
      EXPECT_EQ(got_named("vt://log"), json::array());
    }
    EXPECT_EQ(called("start"), c.starts);
    if (!c.quitting) {  // bounds saved before the window went
      EXPECT_EQ(calls().front(), "save meeting");
    }
    if (c.quitting) {
      app::quit_requested().store(false);
      // The exit takes the window down; here the test does.
      app_->window(kMeetingLabel)->destroy();
      pump_until([&] { return app_->window(kMeetingLabel) == nullptr; });
    }
  }
}

TEST_F(MeetingWindow, ClosingWithoutAMeetingOnlyClearsTheFlag) {
  engine::resume_after_meeting_flag().store(true);
  close();
  EXPECT_FALSE(engine::resume_after_meeting_flag().load());
  EXPECT_EQ(resumes_posted_.load(), 0);
  // Anything the close sent the bar would come before this.
  app_->emit("vt://log", "marker");
  ASSERT_TRUE(pump_until([&] { return !got().empty(); }));
  EXPECT_EQ(got(), json::parse(R"([["vt://log", "marker"]])"));
  EXPECT_TRUE(calls().empty());
}

TEST_F(MeetingWindow, AMeetingOpenedAgainBeforeTheResumeKeepsTranslationOff) {
  // The switch back on is held until the second meeting is open, as if its
  // pause had lasted that long: on a loaded machine no fixed pause is long enough.
  MeetingHost host = meeting_host();
  struct Held {
    std::mutex mu;
    std::function<void()> resume;
  };
  auto held = std::make_shared<Held>();
  host.run_resume = [this, held](std::function<void()> resume) {
    ++resumes_posted_;
    std::lock_guard lock(held->mu);
    held->resume = std::move(resume);
  };
  set_meeting_host(host);
  ASSERT_TRUE(open("room-1", "/room").has_value());
  engine::resume_after_meeting_flag().store(true);
  close();
  ASSERT_TRUE(open("room-2", "/room").has_value());
  ASSERT_EQ(resumes_posted_.load(), 1);
  std::function<void()> resume;
  {
    std::lock_guard lock(held->mu);
    resume = std::move(held->resume);
  }
  ASSERT_TRUE(resume);
  runtime::post_blocking([this, resume = std::move(resume)] {
    resume();
    ++resumes_done_;
  });
  ASSERT_TRUE(resumes_finished());
  EXPECT_FALSE(called("start"));
  EXPECT_TRUE(meeting_recorded(*app_));
}

}  // namespace
