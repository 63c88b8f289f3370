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

#include "base/common/install_hint.hpp"
#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/desktop/window_picture.hpp"
#include "desktop/windows/bar.hpp"

extern char** environ;

using namespace velmora;
using velmora::test::grab;
using velmora::test::picture;
using velmora::test::pump_until;
using velmora::test::run_js;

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

// A click on the island (a press and a release without a move) opens or closes it.
constexpr const char* kToggleIsland = R"JS(
  const el = document.querySelector('[data-island]');
  if (!el) return false;
  const at = { bubbles: true, button: 0, isPrimary: true, pointerId: 1, clientX: 5, clientY: 5 };
  el.dispatchEvent(new PointerEvent('pointerdown', at));
  el.dispatchEvent(new PointerEvent('pointerup', at));
  return true;
)JS";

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

class BarTranslation : public test::InProcessAppSuite {
 protected:
  static std::mutex sizes_mu_;
  static std::vector<json>* sizes_;  // the arguments of every set_bar_size call

  static void SetUpTestSuite() {
    sizes_ = new std::vector<json>();
    // No back end configured: the demo back end signs in by e-mail code. The
    // first-run setup is another test's matter: it counts as done.
    start_suite({.standin = standin_script(go_partial(), go_final()),
                 .env = {.settings = {{"onboardingDone", true}}},
                 .app = {.observe = note_bar_size}});
  }
  static void note_bar_size(const shell::Invocation& inv) {
    if (inv.command != "set_bar_size") return;
    std::lock_guard lock(sizes_mu_);
    sizes_->push_back(inv.args);
  }

  void SetUp() override { require_app(); }

  static fs::path go_partial() { return home() / "go-partial"; }
  static fs::path go_final() { return home() / "go-final"; }

  static std::vector<json> sizes() {
    std::lock_guard lock(sizes_mu_);
    return *sizes_;
  }
};

std::mutex BarTranslation::sizes_mu_;
std::vector<json>* BarTranslation::sizes_ = nullptr;

TEST_F(BarTranslation, SignedInUserTranslatesFromTheBarAndReadsTheCaptions) {
  // Signed out, the sign-in window shows and the bar does not.
  ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); })) << standin_->all();
  EXPECT_FALSE(win("main").is_visible());

  // The demo sign-in: the e-mail, then the code the demo back end accepts.
  // Signed in (the setup counts as done): the sign-in window goes, the bar shows.
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());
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
  picture(win("main"), home(), "bar-idle");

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
  picture(win("main"), home(), "bar-camera");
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
  picture(win("main"), home(), "bar-partial");
  touch(go_final());
  shown = wait_for("main", island_text, showing(kFinalDst));
  ASSERT_TRUE(showing(kFinalDst)(shown)) << shown << "\n" << standin_->all();
  EXPECT_NE(shown.get<std::string>().find(kFinalSrc), std::string::npos) << shown;
  EXPECT_EQ(eval("main", "return document.querySelector('[data-primary]').dataset.primary"), "live");
  // The window has grown to what the captions need.
  EXPECT_TRUE(pump_until(shown_at_requested_size)) << json(sizes()).dump();
  picture(win("main"), home(), "bar-translating");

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
  picture(win("main"), home(), "bar-stopped");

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
