#pragma once
// The application's own start-up inside a test program: the modules wired, the
// shell with its windows and their pages loaded, then the set-up, as the
// executable does; and its exit steps. Environment and files are the test's to
// prepare before.
#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"
#include "app/startup.hpp"
#include "app/wiring.hpp"
#include "desktop/shell/gui_support.hpp"
#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace velmora::test {

// `observe` sees each page's invocation before the application answers it.
// Null when the toolkit or a window cannot start.
inline shell::Shell* start_app_in_process(std::function<void(const shell::Invocation&)> observe = {}) {
  app::wire_application();
  auto* app = new shell::Shell(app::build_context());
  if (!app->init_gtk()) return nullptr;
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

}  // namespace velmora::test
