#pragma once
// A shell with the bar and the dock candidate windows, as the application
// builds them, for the window-layer tests (Xvfb: one 1920x1080 screen, no
// window manager, so windows have no title bar and are placed where asked).
#include <gtest/gtest.h>

#include "storage/appstate/state.hpp"
#include "storage/settings/store.hpp"
#include "desktop/shell/embedded_pages.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/shell/shell.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"
#include "desktop/windows/dock.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

// Records every broadcast before handing it to the views.
class RecordingShell : public shell::Shell {
 public:
  using Shell::Shell;
  void emit(std::string_view event, const ojson& payload) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), payload});
    }
    Shell::emit(event, payload);
  }
  std::vector<ojson> payloads(std::string_view event) const {
    std::lock_guard lock(mu_);
    std::vector<ojson> out;
    for (const auto& [e, p] : events_)
      if (e == event) out.push_back(p);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, ojson>> events_;
};

inline shell::AppConfig bar_test_config(const std::string& data_dir) {
  shell::AppConfig c;
  c.identifier = "com.velmora.desktop.test";
  c.product_name = "Velmora";
  c.version = "0.0.0";
  c.pages = shell::embedded_files();
  c.webview_data_dir = data_dir;
  shell::WindowConfig main{.label = "main", .url = "index.html", .title = "Velmora", .width = 190, .height = 101};
  main.resizable = main.maximizable = main.minimizable = false;
  main.decorations = false;
  main.transparent = true;
  main.x = 40;
  main.y = 40;
  c.windows.push_back(main);
  for (const char* l : {"meeting", "agenda", "sala", "settings"}) {
    shell::WindowConfig w{.label = l, .url = "index.html", .title = l, .width = 800, .height = 600};
    w.visible = false;
    c.windows.push_back(w);
  }
  return c;
}

class BarWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    app::quit_requested().store(false);
    app::bar_docked().store(false);
    app_ = std::make_unique<RecordingShell>(bar_test_config((home_.path() / "webview").string()));
    ASSERT_TRUE(app_->init_gtk());
    app_->states().manage<app::BarMove>(std::make_shared<app::BarMove>());
    app_->states().manage<windows::DockSlot>(std::make_shared<windows::DockSlot>());
    for (const auto& cfg : app_->config().windows) ASSERT_TRUE(app_->create_window(cfg).has_value());
    (void)win("main").set_size(250, 120);
    settle();
    ASSERT_TRUE(wait_size("main", 250, 120)) << size("main").first << "x" << size("main").second << " at "
                                             << position("main").first << "," << position("main").second;
    ASSERT_TRUE(wait_position("main", 40, 40));
  }
  void TearDown() override {
    windows::stop_dock_thread();
    app_.reset();
    app::bar_docked().store(false);
  }

  shell::Window& win(const char* label) { return *app_->window(label); }
  std::pair<int, int> position(const char* label) { return win(label).outer_position().value_or(std::pair{-1, -1}); }
  std::pair<int, int> size(const char* label) { return win(label).outer_size().value_or(std::pair{-1, -1}); }
  // Moves and sizes happen once the X server confirms them; these turn the main
  // loop until they did (false after the safety limit).
  bool wait_position(const char* label, int x, int y) {
    return pump_until([&] { return position(label) == std::pair{x, y}; }, std::chrono::seconds(10));
  }
  bool wait_size(const char* label, int w, int h) {
    return pump_until([&] { return size(label) == std::pair{w, h}; }, std::chrono::seconds(10));
  }
  // Shows a window at a place and size and waits until it stands there.
  bool open_at(const char* label, int x, int y, int w, int h) {
    auto& wi = win(label);
    wi.show();
    (void)wi.set_size(w, h);
    (void)wi.set_position(x, y);
    return wait_size(label, w, h) && wait_position(label, x, y);
  }
  // Lets pending window-system events arrive.
  void settle() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
  }

  Settings stored() { return load_settings(); }
  void store(const Settings& s) { ASSERT_TRUE(store_settings(s).has_value()); }

  TempDir home_;
  ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").c_str()};
  ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").c_str()};
  std::unique_ptr<RecordingShell> app_;
};

}  // namespace velmora::test
