#pragma once
// The application inside a test program, as the executable starts it.
//
// - `InProcessAppSuite`: the fixture of the suites that run the application
//   once for all their tests. `start_suite` (from SetUpTestSuite) gives it a
//   home folder, the environment the application reads at start, the stand-in
//   translation server, a desktop panel for the tray when asked, and then the
//   application with its pages loaded and its set-up run; `require_app` (from
//   SetUp) is what every test starts from; the page helpers drive the pages as
//   a user does.
// - `app_shell`: the application's shell and windows with their pages, without
//   the start-up step, for tests that build one per test; `TestHome` gives such
//   a test its own folders.
// - `start_app_in_process` and `stop_app_in_process`: the start and the exit
//   steps themselves.
#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"
#include "app/startup.hpp"
#include "app/wiring.hpp"
#include "base/common/json.hpp"
#include "desktop/shell/gui_support.hpp"
#include "engine/engine.hpp"
#include "support/app/app_process.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/desktop/sni_host.hpp"
#include "support/loopback/standin_process.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// How the application starts in the test program.
struct InProcessStart {
  // Sees each page's invocation before the application answers it.
  std::function<void(const shell::Invocation&)> observe;
  // Runs once the toolkit is up, before the application's state and windows;
  // false stops the start.
  std::function<bool(shell::Shell&)> before_windows;
  // The translation engine wired too, as the executable wires it; without it
  // the desktop's modules alone.
  bool engine = true;
  // Every page loaded before the set-up, also those of windows that load theirs
  // when first shown (the executable loads those then).
  bool all_pages = false;
};

// The application's managed state, window events, commands (when `commands`)
// and windows on `app`, as the executable has them; false when a window does
// not come up.
inline bool attach_application(shell::Shell& app, bool commands,
                               std::function<void(const shell::Invocation&)> observe = {}) {
  app::manage_state(app);
  app.on_window_event = [&app](shell::Window& w, shell::WindowEvent& ev) { app::on_window_event(app, w, ev); };
  if (commands)
    app.invoke_handler = [&app, observe = std::move(observe)](shell::Invocation&& inv) {
      if (observe) observe(inv);
      return app::invoke_handler(app, std::move(inv));
    };
  for (const auto& cfg : app.config().windows) {
    if (!app.create_window(cfg)) return false;
  }
  return true;
}

// The application's modules wired, the shell with its windows and their pages
// loaded, then the set-up, as the executable does. Null when the toolkit or a
// window cannot start.
inline shell::Shell* start_app_in_process(const InProcessStart& how = {}) {
  if (how.engine) app::wire_application();
  else app::wire_desktop();
  auto* app = new shell::Shell(app::build_context());
  if (!app->init_gtk()) return nullptr;
  if (how.before_windows && !how.before_windows(*app)) return nullptr;
  if (!attach_application(*app, true, how.observe)) return nullptr;
  // A page that does not load says so (wait_loaded); the tests then fail on it.
  if (how.all_pages) {
    load_all_pages(*app);
  } else {
    // As at the application's start, the pages of windows opened later load then.
    for (auto* w : app->windows())
      if (!w->page_pending()) wait_loaded(*w);
  }
  if (auto r = app::setup_app(*app); !r) ADD_FAILURE() << "setup: " << r.error();
  return app;
}

// The run and the sound server's devices go as at the application's exit; the
// shell stays (tasks of its start-up hold it until the process ends).
inline void stop_app_in_process(shell::Shell& app) {
  engine::stop_engine_for_exit(app, std::chrono::milliseconds(2000));
  app::stop_window_threads();
  app::remove_virtual_devices_at_exit();
}

// The application's shell with its managed state, window events and windows,
// every page loaded, without the start-up step; `commands`: the pages'
// commands reach the dispatcher. Null (a failure said) when the toolkit, a
// window or a page does not come up.
inline std::unique_ptr<shell::Shell> app_shell(bool commands) {
  auto app = std::make_unique<shell::Shell>(app::build_context());
  if (!app->init_gtk()) {
    ADD_FAILURE() << "the toolkit did not start";
    return nullptr;
  }
  if (!attach_application(*app, commands)) {
    ADD_FAILURE() << "a window did not come up";
    return nullptr;
  }
  if (!load_all_pages(*app)) {
    ADD_FAILURE() << "a page did not load";
    return nullptr;
  }
  return app;
}

// A home of the test's own for the application's data, configuration and
// cache, with the interface language when one is given, for the object's life.
class TestHome {
 public:
  explicit TestHome(const char* language = nullptr) {
    if (language) language_.emplace("LANGUAGE", language);
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
  ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").c_str()};
  std::optional<ScopedEnv> language_;
};

class InProcessAppSuite : public ::testing::Test {
 protected:
  // What the application reads at start besides its folders.
  struct Environment {
    std::string language = "en_US";
    // The hosted back end; without one the demo back end signs in by e-mail code.
    std::string backend_url;
    std::string backend_key;
    // The settings file's record; null writes no file.
    json settings;
    // More of the application's variables, set for the suite and unset after it.
    std::vector<std::pair<std::string, std::string>> vars;
  };

  // What a suite starts with.
  struct Start {
    // The stand-in translation server's script; null starts none.
    json standin;
    Environment env;
    // A status-notifier watcher on the session bus before the application
    // starts, as a desktop's panel: the tray registers with it (`panel_`).
    bool tray_panel = false;
    // Files the user already has, written into the data folder before the start.
    std::function<void(const std::filesystem::path& data)> before_start;
    InProcessStart app;
  };

  inline static TempDir* home_ = nullptr;
  inline static Standin* standin_ = nullptr;
  inline static FakeWatcher* panel_ = nullptr;
  inline static shell::Shell* app_ = nullptr;

  // Whether the services the suite needs are there (the tests fail or skip
  // through `require_app` when they are not).
  static bool have_services() { return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER"); }

  // The suite's home folder, made on first use.
  static const std::filesystem::path& home() {
    if (!home_) home_ = new TempDir();
    return home_->path();
  }

  // From SetUpTestSuite: each step once the one before came up; what did not
  // come up fails (or skips) every test in `require_app`.
  static void start_suite(const Start& start) {
    wants_standin_ = !start.standin.is_null();
    wants_panel_ = start.tray_panel;
    if (!have_services() || (wants_panel_ && !have_env("DBUS_SESSION_BUS_ADDRESS"))) return;
    if (wants_standin_ && !start_standin(start.standin)) return;
    const auto data = use_environment(start.env);
    if (start.before_start) start.before_start(data);
    if (wants_panel_) {
      panel_ = new FakeWatcher();
      if (!panel_->connected() || !panel_->start()) return;
    }
    app_ = start_app_in_process(start.app);
  }

  // Starts the stand-in translation server with its script; whether it listens.
  static bool start_standin(const json& script) {
    standin_ = new Standin(script);
    return eventually([] { return !standin_->url().empty(); }, std::chrono::seconds(30));
  }

  // Points the folders at the home and sets what the application reads at
  // start, the stand-in (if any) as its translation server; answers its data
  // folder (with the settings file written when the environment gives one).
  static std::filesystem::path use_environment(const Environment& env) {
    const auto& h = home();
    setenv("XDG_DATA_HOME", (h / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h / "cache").c_str(), 1);
    setenv("LANGUAGE", env.language.c_str(), 1);
    setenv("VT_SUPABASE_URL", env.backend_url.c_str(), 1);
    setenv("VT_SUPABASE_ANON_KEY", env.backend_key.c_str(), 1);
    setenv("VT_SERVER_URL", standin_ ? standin_->url().c_str() : "", 1);
    unsetenv("VT_FORCE_PHASE");
    unsetenv("VT_OPEN_SETTINGS");
    unsetenv("VT_UPDATE_URL");
    for (const auto& [name, value] : env.vars) {
      setenv(name.c_str(), value.c_str(), 1);
      vars_set_.push_back(name);
    }
    const auto data = app_data_dir(h);
    if (!env.settings.is_null()) {
      std::filesystem::create_directories(data);
      std::ofstream(data / "settings.json") << json{{"settings", env.settings}}.dump();
    }
    return data;
  }

  static void TearDownTestSuite() {
    if (app_) stop_app_in_process(*app_);
    delete standin_;
    standin_ = nullptr;
    for (const auto& name : vars_set_) unsetenv(name.c_str());
    vars_set_.clear();
  }

  // What every test starts from: the services, the stand-in and the panel when
  // the suite has them, the application, and the front end's pages in it (a
  // build without the front end packs placeholder pages that run no script: the
  // test is skipped). A caller that goes on after it checks `IsSkipped()` and
  // `HasFatalFailure()`.
  void require_app(const char* page_window = "main") {
    VELMORA_REQUIRE_DISPLAY();
    VELMORA_REQUIRE_PULSE();
    if (wants_panel_) {
      VELMORA_REQUIRE_SERVICE("DBUS_SESSION_BUS_ADDRESS");
      ASSERT_NE(panel_, nullptr);
    }
    if (wants_standin_) {
      ASSERT_NE(standin_, nullptr);
      ASSERT_FALSE(standin_->url().empty()) << "the stand-in server did not start";
    }
    ASSERT_NE(app_, nullptr);
    auto built = run_js(win(page_window), "return !!document.querySelector('script[type=module]')");
    if (!(built && built->ok && built->value == true))
      GTEST_SKIP() << "this build packs the placeholder pages, not the front end";
  }

  static shell::Window& win(const char* label) { return *app_->window(label); }
  // What the page's script body gives; null when it fails.
  static json eval(const char* label, const std::string& body) {
    auto r = run_js(win(label), body);
    return r && r->ok ? r->value : json();
  }
  // Waits until the page's expression gives a value that `ok` accepts; that value.
  static json wait_for(const char* label, const std::string& body, const std::function<bool(const json&)>& ok,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    json got;
    pump_until(
        [&] {
          got = eval(label, body);
          return ok(got);
        },
        limit);
    return got;
  }
  static bool is_true(const json& v) { return v == true; }
  // The bar's primary button starts a run against the stand-in: both lanes
  // said hello and the bar shows it live.
  static void start_run_until_live() {
    ASSERT_EQ(wait_for("main", press("[data-primary]:not([disabled])"), is_true), true);
    ASSERT_TRUE(pump_until([&] { return standin_->events("hello").size() >= 2; }, std::chrono::seconds(60)))
        << standin_->all();
    ASSERT_EQ(wait_for(
                  "main", "return document.querySelector('[data-primary]')?.dataset.primary ?? null",
                  [](const json& v) { return v == "live"; }, std::chrono::seconds(60)),
              "live");
  }

  // Script bodies that click an enabled control, and type into an input as a
  // user does (the page's own input event); false when it is not there.
  static std::string press(const std::string& selector) {
    return "const el = document.querySelector('" + selector +
           "'); if (!el || el.disabled) return false; el.click(); return true;";
  }
  static std::string set_input(const std::string& selector, const std::string& value) {
    return "const el = document.querySelector('" + selector +
           "'); if (!el || el.disabled) return false;"
           "el.focus(); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '" +
           value + "'); el.dispatchEvent(new Event('input', { bubbles: true })); return true;";
  }

  // The demo back end's sign-in as a user goes through it in the sign-in
  // window: the e-mail, then the code it accepts. The window goes and the bar
  // shows, ready to translate. Call through ASSERT_NO_FATAL_FAILURE.
  static void sign_in_by_demo_code() {
    ASSERT_TRUE(pump_until([] { return win("login").is_visible(); })) << (standin_ ? standin_->all() : "");
    ASSERT_EQ(wait_for("login", set_input("input[type=email]", "ana@example.com"), is_true), true);
    ASSERT_EQ(eval("login", "document.querySelector('input[type=email]').form.requestSubmit(); return true;"), true);
    ASSERT_EQ(wait_for("login", set_input("[data-code-form=email] input", "12345678"), is_true), true);
    ASSERT_TRUE(pump_until([] { return win("main").is_visible() && !win("login").is_visible(); }));
    ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-primary]:not([disabled])')", is_true), true);
  }

  // The hellos of one lane's sessions ("in", "out", "room") the stand-in received, in order.
  static std::vector<json> hellos(const std::string& mode) {
    std::vector<json> out;
    for (const auto& h : standin_->events("hello"))
      if (h["hello"].value("mode", "") == mode) out.push_back(h["hello"]);
    return out;
  }

 private:
  inline static bool wants_standin_ = false;
  inline static bool wants_panel_ = false;
  inline static std::vector<std::string> vars_set_;
};

}  // namespace velmora::test
