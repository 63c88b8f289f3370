/*
 * Moves the application between its phases and shows the windows that belong to each. A phase
 * change is stored first, then passed to the tray, and then acted on by stopping engines and
 * switching windows. Work owned by other modules goes through the shared PhaseLinks, where an
 * empty link is skipped. Window pointers are looked up and used inside closures handed to the main
 * thread.
 */
#include "overlay/phase.hpp"

#include "appstate/state.hpp"
#include "settings/store.hpp"
#include "shell/shell.hpp"

namespace velmora::overlay {

namespace {

template <class F>
void on_main_wait(shell::Shell& app, F&& fn) {
  // Captures by reference, so the closure must have finished before this call returns.
  app.run_on_main_wait([&]() { fn(); });
}

}  // namespace

// One instance per process, created on first use. Access to its fields takes no lock.
PhaseLinks& phase_links() {
  static PhaseLinks links;
  return links;
}

void hide_window(shell::Shell& app, std::string_view label) {
  on_main_wait(app, [&] {
    if (auto* w = app.window(label)) w->hide();
  });
}

// Phases other than "ready", "login" and "onboarding" update the stored phase and the tray but
// touch no window or engine. Onboarding counts as signed in for the tray, though it uses the login
// window.
void set_app_phase(shell::Shell& app, const std::string& phase) {
  const auto& links = phase_links();
  // Phase::set stores the text and app_ready (true only for exactly "ready").
  if (auto slot = app.try_state<app::Phase>()) slot->set(phase);
  else app::app_ready().store(phase == "ready");

  const bool ready = phase == "ready";
  const bool signed_in = ready || phase == "onboarding";
  const bool translating = links.engine_running && links.engine_running(app);
  if (links.apply_phase_to_tray) links.apply_phase_to_tray(app, ready, signed_in, translating);

  if (ready) {
    if (links.stop_first_test_engine) links.stop_first_test_engine(app);
    hide_window(app, "login");
    if (!load_settings(app).startMinimized && links.show_main_window) links.show_main_window(app);
    return;
  }
  if (phase == "login" || phase == "onboarding") {
    if (links.engine_running && links.engine_running(app) && links.stop_engine) links.stop_engine(app);
    hide_window(app, "main");
    hide_window(app, "settings");
    const bool onboarding = phase == "onboarding";
    // The window is resized before it is centred, because the centre position depends on the new
    // size.
    on_main_wait(app, [&] {
      if (auto* w = app.window("login")) {
        (void)w->set_size(onboarding ? kOnboardingWidth : kLoginWidth, onboarding ? kOnboardingHeight : kLoginHeight);
        w->center();
      }
    });
    if (links.show_login_window) links.show_login_window(app);
  }
}

void show_settings_window(shell::Shell& app) {
  on_main_wait(app, [&] {
    auto* w = app.window("settings");
    if (!w) return;
    app.emit("vt://settings-shown", nullptr);
    w->show();
    w->unminimize();
    w->set_focus();
  });
}

void open_settings_panel(shell::Shell& app) {
  bool bar = false;
  // The lookup runs on the main thread and hands back just a flag, so no window pointer leaves the
  // closure. Without a main window or before "ready", the separate settings window opens instead.
  on_main_wait(app, [&] { bar = app.window("main") != nullptr; });
  if (app::app_ready().load() && bar) {
    if (phase_links().show_main_window) phase_links().show_main_window(app);
    app.emit("vt://settings-panel", nullptr);
    return;
  }
  show_settings_window(app);
}

void auth_changed(shell::Shell& app) { app.emit("vt://auth", nullptr); }

}  // namespace velmora::overlay
