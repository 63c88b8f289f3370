#include "app/focus.hpp"

#include "app/state.hpp"
#include "desktop/overlay/phase.hpp"
#include "desktop/shell/shell.hpp"

namespace velmora::app {

void on_main(shell::Shell& app, std::function<void()> fn) {
  if (app.on_main_thread()) fn();
  else app.run_on_main(std::move(fn));
}

void show_login_window(shell::Shell& app) {
  on_main(app, [&app] {
    if (auto* w = app.window("login")) {
      // At the phase's size: asked for while signed in (a session that can no
      // longer be renewed), it came at the first-run set-up's size it last had.
      overlay::place_login_window(app);
      w->show();
      w->unminimize();
      w->set_focus();
    }
  });
}

void show_main_window(shell::Shell& app) {
  if (app_ready().load()) {
    on_main(app, [&app] {
      if (auto* w = app.window("main")) {
        w->show();
        w->unminimize();
        w->set_focus();
      }
    });
    return;
  }
  on_main(app, [&app] {
    if (auto* w = app.window("main")) w->hide();
  });
  show_login_window(app);
}

void focus_app_window(shell::Shell& app) {
  if (phase_state(app)->get() == "ready") show_main_window(app);
  else show_login_window(app);
}

std::expected<void, std::string> emit_to_window(shell::Shell& app, std::string_view label, std::string_view event) {
  return app.try_emit_to(label, event, nullptr);
}

void on_second_instance(shell::Shell& app, const std::vector<std::string>& argv, const std::string& cwd) {
  (void)cwd;  // the second launch's working folder plays no part
  for (const auto& a : argv) {
    if (a.size() >= 10 && a.compare(0, 10, "velmora://") == 0) return;  // the link's handling decides
  }
  focus_app_window(app);
}

}  // namespace velmora::app
