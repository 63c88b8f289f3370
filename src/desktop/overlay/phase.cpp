#include "desktop/overlay/phase.hpp"

#include "storage/appstate/state.hpp"
#include "storage/settings/store.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/geometry.hpp"
#include "desktop/windows/main_thread.hpp"

#include <tuple>

namespace velmora::overlay {

PhaseLinks& phase_links() {
  static PhaseLinks links;
  return links;
}

void hide_window(shell::Shell& app, std::string_view label) {
  windows::on_main(app, [&app, name = std::string(label)] {
    if (auto* w = app.window(name)) w->hide();
    return true;
  });
}

std::string current_phase(shell::Shell& app) {
  if (auto slot = app.try_state<app::Phase>()) return slot->get();
  return app::app_ready().load() ? "ready" : "loading";
}

namespace {

// Everything that shows the account goes, whichever way the session ended (the
// bar's profile menu, the tray, settings, another window, the server): the bar
// and settings with the agenda and rooms windows are hidden, the captions
// window is closed with its lines (a new one comes with the next sign-in), and
// the meeting window, signed in to the rooms site as the account, is closed.
void put_account_windows_away(shell::Shell& app) {
  for (const char* label : {"main", "settings", "agenda", "sala"}) hide_window(app, label);
  windows::on_main(app, [&app] {
    if (auto* w = app.window("captions")) w->destroy();
    return true;
  });
  if (phase_links().close_meeting) phase_links().close_meeting(app);
}

}  // namespace

void set_app_phase(shell::Shell& app, const std::string& phase) {
  const auto& links = phase_links();
  const std::string before = current_phase(app);
  // Phase::set stores the text and app_ready (true only for exactly "ready").
  if (auto slot = app.try_state<app::Phase>()) slot->set(phase);
  else app::app_ready().store(phase == "ready");
  // Told before any window goes. The sign-in page reports a phase only when its
  // own changes: told of one set elsewhere (a sign-out from the bar, the tray or
  // settings), it reports the next sign-in even when it had not yet seen the
  // session end. The bar forgets a translation it paused for a meeting before
  // the meeting window's close reaches it (it would switch translation on).
  if (before != phase) app.emit("vt://phase", phase);

  const bool ready = phase == "ready";
  const bool signed_in = ready || phase == "onboarding";
  const bool translating = links.engine_running && links.engine_running(app);
  if (links.apply_phase_to_tray) links.apply_phase_to_tray(app, ready, signed_in, translating);

  if (ready) {
    if (links.stop_first_test_engine) links.stop_first_test_engine(app);
    hide_window(app, "login");
    if (!load_settings(app).startMinimized && links.show_main_window) links.show_main_window(app);
    if (links.restore_captions) links.restore_captions(app);
    return;
  }
  if (sign_in_phase(phase)) {
    if (links.engine_running && links.engine_running(app) && links.stop_engine) links.stop_engine(app);
    put_account_windows_away(app);
    windows::on_main(app, [&app] {
      place_login_window(app);
      return true;
    });
    if (links.show_login_window) links.show_login_window(app);
  }
}

void place_login_window(shell::Shell& app) {
  auto* w = app.window("login");
  if (!w) return;
  const bool onboarding = current_phase(app) == "onboarding";
  double width = onboarding ? kOnboardingWidth : kLoginWidth;
  double height = onboarding ? kOnboardingHeight : kLoginHeight;
  // A screen too small for the setup gets a shorter window, never one cut off.
  if (auto work = windows::window_work_area(*w))
    std::tie(width, height) = windows::fit_in_work_area(width, height, *work, w->scale_factor(), kLoginScreenMargin);
  (void)w->set_size(width, height);
  w->center();
}

void show_settings_window(shell::Shell& app) {
  windows::on_main(app, [&app] {
    auto* w = app.window("settings");
    if (!w) return false;
    app.emit("vt://settings-shown", nullptr);
    w->show();
    w->unminimize();
    w->set_focus();
    return true;
  });
}

void open_settings_panel(shell::Shell& app) {
  const bool bar = windows::on_main(app, [&app] { return app.window("main") != nullptr; }).value_or(false);
  if (app::app_ready().load() && bar) {
    if (phase_links().show_main_window) phase_links().show_main_window(app);
    app.emit("vt://settings-panel", nullptr);
    return;
  }
  show_settings_window(app);
}

void auth_changed(shell::Shell& app) { app.emit("vt://auth", nullptr); }

}  // namespace velmora::overlay
