#pragma once
// The application's own start-up inside a test program: the modules wired, the
// shell with its windows and their pages loaded, then the set-up, as the
// executable does; and its exit steps. `InProcessAppSuite` is the fixture of
// the suites that run it once for all their tests, with a home folder, the
// environment the application reads at start and the stand-in translation
// server of their own.
#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"
#include "app/startup.hpp"
#include "app/wiring.hpp"
#include "base/common/json.hpp"
#include "desktop/shell/gui_support.hpp"
#include "engine/engine.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/standin_process.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace velmora::test {

// `before_windows` runs once the toolkit is up, before the application's state
// and windows (false stops the start); `observe` sees each page's invocation
// before the application answers it. Null when the toolkit or a window cannot
// start.
inline shell::Shell* start_app_in_process(std::function<void(const shell::Invocation&)> observe = {},
                                          const std::function<bool(shell::Shell&)>& before_windows = {}) {
  app::wire_application();
  auto* app = new shell::Shell(app::build_context());
  if (!app->init_gtk()) return nullptr;
  if (before_windows && !before_windows(*app)) return nullptr;
  app::manage_state(*app);
  app->on_window_event = [app](shell::Window& w, shell::WindowEvent& ev) { app::on_window_event(*app, w, ev); };
  app->invoke_handler = [app, observe = std::move(observe)](shell::Invocation&& inv) {
    if (observe) observe(inv);
    return app::invoke_handler(*app, std::move(inv));
  };
  for (const auto& cfg : app->config().windows) {
    if (!app->create_window(cfg)) return nullptr;
  }
  for (auto* w : app->windows()) wait_loaded(*w);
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
  };

  inline static TempDir* home_ = nullptr;
  inline static Standin* standin_ = nullptr;
  inline static shell::Shell* app_ = nullptr;

  // Whether the services the suite needs are there (the tests fail or skip
  // through `require_app` when they are not).
  static bool have_services() { return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER"); }

  // The suite's home folder, made on first use.
  static const std::filesystem::path& home() {
    if (!home_) home_ = new TempDir();
    return home_->path();
  }

  // Starts the stand-in translation server with its script; whether it listens.
  static bool start_standin(const json& script) {
    standin_ = new Standin(script);
    return eventually([] { return !standin_->url().empty(); }, std::chrono::seconds(30));
  }

  // Points the folders at the home and sets what the application reads at
  // start, the stand-in as its translation server; answers its data folder
  // (with the settings file written when the environment gives one).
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
    const auto data = h / "data" / "com.velmora.desktop";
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
  }

  // What every test starts from: the services, the stand-in, the application,
  // and the front end's pages in it (a build without the front end packs
  // placeholder pages that run no script: the test is skipped). A caller that
  // goes on after it checks `IsSkipped()` and `HasFatalFailure()`.
  void require_app(const char* page_window = "main") {
    VELMORA_REQUIRE_DISPLAY();
    VELMORA_REQUIRE_PULSE();
    ASSERT_NE(standin_, nullptr);
    ASSERT_FALSE(standin_->url().empty()) << "the stand-in server did not start";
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
};

}  // namespace velmora::test
