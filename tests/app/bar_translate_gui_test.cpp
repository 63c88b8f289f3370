// Translating from the bar in the real application: every module wired as the
// executable wires it, the real pages in real web views under Xvfb, the private
// sound server, the demo back end, and the stand-in translation server program
// reached through VT_SERVER_URL. A user signs in with the demo e-mail code, the
// bar shows, its camera button opens the camera panel on the native camera's
// state, its primary button starts a run (the server receives the hello and
// the microphone's audio), the server's scripted partial and final captions
// appear in the bar, and a second press stops the run. Every size the bar page
// asks for stays within the window's native limits.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"
#include "app/startup.hpp"
#include "app/wiring.hpp"
#include "base/common/install_hint.hpp"
#include "desktop/shell/gui_support.hpp"
#include "engine/engine.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/standin_process.hpp"
#include "support/window_picture.hpp"
#include "support/tempdir.hpp"
#include "desktop/windows/bar.hpp"

extern char** environ;

using namespace velmora;
using velmora::test::grab;
using velmora::test::picture;
using velmora::test::pump_until;
using velmora::test::run_js;
using velmora::test::Standin;

namespace {

namespace fs = std::filesystem;

// What the stand-in server says, in the order it happens.
// The user speaks English (the interface's language) and is heard in Portuguese.
constexpr const char* kPartial = "Good morning every";
constexpr const char* kFinalSrc = "Good morning everyone, let's begin.";
constexpr const char* kFinalDst = "Bom dia a todos, vamos começar.";

// The "out" lane (the user's own voice) answers with a partial caption and then
// the finished sentence, each once the test gives its go-ahead (a file), so the
// bar is seen with each of them; the "in" lane stays quiet.
json standin_script(const fs::path& go_partial, const fs::path& go_final) {
  return {{"lanes",
           {{"out", json::array({{{"wait_file", go_partial.string()}},
                                 {{"send", {{"type", "partial"}, {"text", kPartial}}}},
                                 {{"wait_file", go_final.string()}},
                                 {{"send",
                                   {{"type", "sentence"},
                                    {"seq", 1},
                                    {"src", kFinalSrc},
                                    {"dst", kFinalDst},
                                    {"src_lang", "en"},
                                    {"latency", {{"total_ms", 900}}}}}}})},
            {"in", json::array()}}}};
}

void touch(const fs::path& file) { std::ofstream(file) << "go\n"; }

std::string set_input(const std::string& selector, const std::string& value) {
  return "const el = document.querySelector('" + selector +
         "'); if (!el || el.disabled) return false;"
         "el.focus(); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '" +
         value + "'); el.dispatchEvent(new Event('input', { bubbles: true })); return true;";
}

// A click on the island (a press and a release without a move) opens or closes it.
constexpr const char* kToggleIsland = R"JS(
  const el = document.querySelector('[data-island]');
  if (!el) return false;
  const at = { bubbles: true, button: 0, isPrimary: true, pointerId: 1, clientX: 5, clientY: 5 };
  el.dispatchEvent(new PointerEvent('pointerdown', at));
  el.dispatchEvent(new PointerEvent('pointerup', at));
  return true;
)JS";

std::string press(const std::string& selector) {
  return "const el = document.querySelector('" + selector +
         "'); if (!el || el.disabled) return false; el.click(); return true;";
}

// Records every text the island shows, in order, from before the first press.
constexpr const char* kIslandRecorder = R"JS(
  if (window.__islandTexts) return true;
  window.__islandTexts = [];
  const note = () => {
    const t = document.querySelector('[data-island]')?.textContent ?? '';
    if (window.__islandTexts[window.__islandTexts.length - 1] !== t) window.__islandTexts.push(t);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  note();
  return true;
)JS";

class BarTranslation : public ::testing::Test {
 protected:
  static shell::Shell* app_;
  static test::TempDir* home_;
  static Standin* standin_;
  static std::mutex sizes_mu_;
  static std::vector<json>* sizes_;  // the arguments of every set_bar_size call

  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) return;
    home_ = new test::TempDir();
    standin_ = new Standin(standin_script(go_partial(), go_final()));
    if (!test::eventually([] { return !standin_->url().empty(); })) return;
    sizes_ = new std::vector<json>();
    setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_->path() / "cache").c_str(), 1);
    setenv("LANGUAGE", "en_US", 1);
    // No back end configured: the demo back end signs in by e-mail code.
    setenv("VT_SUPABASE_URL", "", 1);
    setenv("VT_SUPABASE_ANON_KEY", "", 1);
    setenv("VT_SERVER_URL", standin_->url().c_str(), 1);
    unsetenv("VT_FORCE_PHASE");
    unsetenv("VT_OPEN_SETTINGS");
    unsetenv("VT_UPDATE_URL");
    // The first-run setup is another test's matter: it counts as done.
    const fs::path data = home_->path() / "data" / "com.velmora.desktop";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << json{{"settings", {{"onboardingDone", true}}}}.dump();

    app::wire_application();
    app_ = new shell::Shell(app::build_context());
    if (!app_->init_gtk()) return;
    app::manage_state(*app_);
    app_->on_window_event = [](shell::Window& w, shell::WindowEvent& ev) { app::on_window_event(*app_, w, ev); };
    app_->invoke_handler = [](shell::Invocation&& inv) {
      if (inv.command == "set_bar_size") {
        std::lock_guard lock(sizes_mu_);
        sizes_->push_back(inv.args);
      }
      return app::invoke_handler(*app_, std::move(inv));
    };
    for (const auto& cfg : app_->config().windows) {
      if (!app_->create_window(cfg)) return;
    }
    for (auto* w : app_->windows()) test::wait_loaded(*w);
    if (auto r = app::setup_app(*app_); !r) ADD_FAILURE() << "setup: " << r.error();
  }

  // The run and the sound server's devices go as at the application's exit;
  // the shell stays (tasks of its start-up hold it until the process ends).
  static void TearDownTestSuite() {
    if (app_) {
      engine::stop_engine_for_exit(*app_, std::chrono::milliseconds(2000));
      app::stop_window_threads();
      app::remove_virtual_devices_at_exit();
    }
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    VELMORA_REQUIRE_PULSE();
    ASSERT_NE(standin_, nullptr);
    ASSERT_FALSE(standin_->url().empty()) << "the stand-in server did not start";
    ASSERT_NE(app_, nullptr);
    auto built = run_js(win("main"), "return !!document.querySelector('script[type=module]')");
    if (!(built && built->ok && built->value == true))
      GTEST_SKIP() << "this build packs the placeholder pages, not the front end";
  }

  static fs::path go_partial() { return home_->path() / "go-partial"; }
  static fs::path go_final() { return home_->path() / "go-final"; }

  static shell::Window& win(const char* label) { return *app_->window(label); }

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

  static std::vector<json> sizes() {
    std::lock_guard lock(sizes_mu_);
    return *sizes_;
  }
};

shell::Shell* BarTranslation::app_ = nullptr;
test::TempDir* BarTranslation::home_ = nullptr;
Standin* BarTranslation::standin_ = nullptr;
std::mutex BarTranslation::sizes_mu_;
std::vector<json>* BarTranslation::sizes_ = nullptr;

TEST_F(BarTranslation, SignedInUserTranslatesFromTheBarAndReadsTheCaptions) {
  // Signed out, the sign-in window shows and the bar does not.
  ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); })) << standin_->all();
  EXPECT_FALSE(win("main").is_visible());

  // The demo sign-in: the e-mail, then the code the demo back end accepts.
  ASSERT_EQ(wait_for("login", set_input("input[type=email]", "ana@example.com"), is_true), true);
  ASSERT_EQ(eval("login", "document.querySelector('input[type=email]').form.requestSubmit(); return true;"), true);
  ASSERT_EQ(wait_for("login", set_input("[data-code-form=email] input", "12345678"), is_true), true);

  // Signed in (the setup counts as done): the sign-in window goes, the bar shows.
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible() && !win("login").is_visible(); }));
  ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-primary]:not([disabled])')", is_true), true);
  EXPECT_EQ(eval("main", "return document.querySelector('[data-primary]').dataset.primary"), "off");
  ASSERT_EQ(eval("main", kIslandRecorder), true);
  // The bar takes the size its page asked for, within the window's limits.
  auto shown_at_requested_size = [&] {
    auto asked = sizes();
    auto size = win("main").outer_size();
    if (asked.empty() || !size) return false;
    auto [w, h] = windows::clamp_bar_size(asked.back().value("width", 0.0), asked.back().value("height", 0.0));
    const double scale = win("main").scale_factor();
    return size->first == static_cast<int>(w * scale) && size->second == static_cast<int>(h * scale);
  };
  EXPECT_TRUE(pump_until(shown_at_requested_size)) << json(sizes()).dump();
  picture(win("main"), home_->path(), "bar-idle");

  // The island's camera button opens the camera panel on the native camera's
  // state; without a loopback device, the set-up box with this distribution's
  // command.
  ASSERT_EQ(eval("main", kToggleIsland), true);
  ASSERT_EQ(wait_for("main", press("[data-camera-open]"), is_true), true);
  const json camera = eval("main", "return await __VELMORA__.invoke('vcam_status', {})");
  ASSERT_TRUE(camera.is_object()) << camera;
  const json shown_state =
      wait_for("main", "return document.querySelector('[data-camera-panel]')?.dataset.cameraPanel ?? null",
               [](const json& v) { return v.is_string(); });
  ASSERT_TRUE(shown_state.is_string());
  if (camera.value("state", "") == "notInstalled") {
    EXPECT_EQ(shown_state, "notInstalled");
    std::string os_release;
    if (std::ifstream f("/etc/os-release"); f) os_release.assign(std::istreambuf_iterator<char>(f), {});
    EXPECT_EQ(eval("main", "return document.querySelector('[data-setup-command] code')?.textContent ?? null"),
              setup_hint("camera", os_release));
    EXPECT_EQ(eval("main", "return !!document.querySelector('[data-camera-switch]')"), false);
  }
  // The window has grown to hold the panel before it is pictured.
  EXPECT_TRUE(pump_until(shown_at_requested_size)) << json(sizes()).dump();
  picture(win("main"), home_->path(), "bar-camera");
  ASSERT_EQ(eval("main", press("[data-camera-open]")), true);
  ASSERT_EQ(wait_for("main", "return !document.querySelector('[data-camera-panel]')", is_true), true);
  ASSERT_EQ(eval("main", kToggleIsland), true);

  // The primary button starts a run: both lanes say hello, the microphone's audio flows.
  ASSERT_EQ(eval("main", press("[data-primary]")), true);
  ASSERT_TRUE(pump_until([&] { return standin_->events("hello").size() >= 2; }, std::chrono::seconds(60)))
      << standin_->all();
  std::set<std::string> modes;
  for (const auto& h : standin_->events("hello")) modes.insert(h["hello"].value("mode", ""));
  EXPECT_EQ(modes, (std::set<std::string>{"in", "out"})) << standin_->all();
  ASSERT_TRUE(pump_until([&] { return !standin_->events("audio").empty(); }, std::chrono::seconds(60)))
      << standin_->all();

  // Live: the server's partial caption shows in the bar, then its finished sentence.
  EXPECT_EQ(wait_for(
                "main", "return document.querySelector('[data-primary]')?.dataset.primary ?? null",
                [](const json& v) { return v == "live"; }, std::chrono::seconds(60)),
            "live");
  const std::string island_text = "return document.querySelector('[data-island]')?.textContent ?? ''";
  auto showing = [](const char* text) {
    return [text](const json& v) { return v.is_string() && v.get<std::string>().find(text) != std::string::npos; };
  };
  touch(go_partial());
  json shown = wait_for("main", island_text, showing(kPartial));
  ASSERT_TRUE(showing(kPartial)(shown)) << shown << "\n" << standin_->all();
  picture(win("main"), home_->path(), "bar-partial");
  touch(go_final());
  shown = wait_for("main", island_text, showing(kFinalDst));
  ASSERT_TRUE(showing(kFinalDst)(shown)) << shown << "\n" << standin_->all();
  EXPECT_NE(shown.get<std::string>().find(kFinalSrc), std::string::npos) << shown;
  EXPECT_EQ(eval("main", "return document.querySelector('[data-primary]').dataset.primary"), "live");
  // The window has grown to what the captions need.
  EXPECT_TRUE(pump_until(shown_at_requested_size)) << json(sizes()).dump();
  picture(win("main"), home_->path(), "bar-translating");

  // In the page's own record the partial came first, alone, then the sentence.
  json texts = eval("main", "return window.__islandTexts");
  ASSERT_TRUE(texts.is_array());
  std::ptrdiff_t partial_at = -1, final_at = -1;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string t = texts[i].get<std::string>();
    if (partial_at < 0 && t.find(kPartial) != std::string::npos && t.find(kFinalDst) == std::string::npos)
      partial_at = static_cast<std::ptrdiff_t>(i);
    if (final_at < 0 && t.find(kFinalDst) != std::string::npos) final_at = static_cast<std::ptrdiff_t>(i);
  }
  EXPECT_GE(partial_at, 0) << texts.dump();
  EXPECT_GT(final_at, partial_at) << texts.dump();

  // A second press stops the run: the lanes say goodbye, the bar returns to idle.
  ASSERT_EQ(eval("main", press("[data-primary]")), true);
  EXPECT_EQ(wait_for("main", "return document.querySelector('[data-primary]')?.dataset.primary ?? null",
                     [](const json& v) { return v == "off"; }),
            "off");
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_state', {})).status",
                     [](const json& v) { return v == "idle"; }),
            "idle");
  EXPECT_TRUE(pump_until([&] { return standin_->events("closed").size() >= 2; })) << standin_->all();
  picture(win("main"), home_->path(), "bar-stopped");

  // Every size the page asked for is within the window's limits.
  auto asked = sizes();
  EXPECT_FALSE(asked.empty());
  for (const auto& a : asked) {
    const double w = a.value("width", -1.0), h = a.value("height", -1.0);
    EXPECT_TRUE(w >= windows::kBarMinWidth && w <= windows::kBarMaxWidth) << a.dump();
    EXPECT_TRUE(h >= windows::kBarMinHeight && h <= windows::kBarMaxHeight) << a.dump();
  }
}

}  // namespace
