#pragma once
// A shell with the application's window labels on fixture pages, the views'
// phase registered and settings.json in a private data folder.
#include "storage/appstate/state.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/shell/shell.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora::overlay::testing {

inline shell::AppConfig overlay_config(const std::string& data_dir) {
  shell::AppConfig c;
  c.identifier = "com.velmora.desktop.test";
  c.product_name = "Velmora";
  c.version = "0.0.0";
  c.pages = shell::embedded_files();
  c.webview_data_dir = data_dir;
  auto window = [](const char* label, double w, double h, bool visible) {
    shell::WindowConfig cfg;
    cfg.label = label;
    cfg.url = "index.html";
    cfg.title = label;
    cfg.width = w;
    cfg.height = h;
    cfg.visible = visible;
    return cfg;
  };
  auto main = window("main", 190, 101, true);
  main.decorations = false;
  main.transparent = true;
  main.resizable = false;
  main.x = 100;
  main.y = 100;
  auto login = window("login", 420, 560, false);
  login.resizable = false;
  login.decorations = false;
  login.center = true;
  c.windows = {main, window("settings", 780, 640, false), login, window("agenda", 980, 680, false),
               window("sala", 460, 640, false)};
  c.permitted_labels = {"agenda", "captions", "login", "main", "sala", "settings"};
  return c;
}

class OverlayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    app::quit_requested().store(false);
    app::app_ready().store(false);
    app_ = std::make_unique<shell::Shell>(overlay_config((home_.path() / "webview").string()));
    ASSERT_TRUE(app_->init_gtk());
    // The application's main loop owns the default context for its whole life;
    // without that, a closure posted from another thread while the test sleeps
    // between iterations would run on the posting thread itself.
    owns_context_ = g_main_context_acquire(nullptr);
    app_->states().manage<app::Phase>(std::make_shared<app::Phase>());
    for (const auto& cfg : app_->config().windows) ASSERT_TRUE(app_->create_window(cfg).has_value());
    for (auto* w : app_->windows()) ASSERT_TRUE(velmora::test::wait_loaded(*w));
    for (auto* w : app_->windows()) ASSERT_TRUE(velmora::test::wait_answering(*w));
  }
  void TearDown() override {
    app_.reset();
    if (owns_context_) g_main_context_release(nullptr);
  }

  shell::Window& win(const char* label) { return *app_->window(label); }
  // Starts recording the named events in a window's page.
  void record(const char* label, const std::vector<std::string>& events) {
    std::string s = "window.__got = window.__got || [];";
    for (auto& e : events)
      s += "await __VELMORA__.listen('" + e + "', ev => window.__got.push([ev.event, ev.payload]));";
    auto r = velmora::test::run_js(win(label), s);
    ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no answer");
  }
  // [[event, payload], ...] received by a window's page so far; null when the
  // page did not answer (an error text is no list: a wait on its size must not
  // take it for one entry).
  json got(const char* label) {
    auto r = velmora::test::run_js(win(label), "return window.__got || []");
    return r && r->ok ? r->value : json();
  }
  // Returns once the main-thread work queued before the call has run: the
  // queue runs in order, so a closure queued now runs after all of it.
  bool drain() {
    std::atomic<bool> ran{false};
    std::thread([&] { app_->run_on_main([&ran] { ran = true; }); }).join();
    return velmora::test::pump_until([&] { return ran.load(); });
  }
  // Returns once the window has drawn a frame begun after the call: moves and
  // resizes the toolkit queued for it have then gone to the X server, and the
  // round trip that follows brings back what the server made of them.
  bool next_frame(shell::Window& w) {
    GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    if (!gdkw) return false;
    GdkFrameClock* clock = gdk_window_get_frame_clock(gdkw);
    bool painted = false;
    const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* p) { *p = true; }), &painted);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
    const bool ok = velmora::test::pump_until([&] { return painted; });
    g_signal_handler_disconnect(clock, id);
    gdk_display_sync(gdk_display_get_default());
    velmora::test::pump_until([] { return !g_main_context_pending(nullptr); });
    return ok;
  }

  velmora::test::TempDir home_;
  velmora::test::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").c_str()};
  velmora::test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").c_str()};
  std::unique_ptr<shell::Shell> app_;
  bool owns_context_ = false;
};

}  // namespace velmora::overlay::testing
