// The tray: its construction in the set-up hook, the engine's refreshes and
// status reports, and what the menu calls in the rest of the application (the
// views' tray commands come with the command table).
#include "app/focus.hpp"
#include "app/sign_out.hpp"
#include "app/wiring.hpp"
#include "base/runtime/runtime.hpp"
#include "desktop/overlay/phase.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/tray/appindicator_tray.hpp"
#include "desktop/tray/main_post.hpp"
#include "desktop/tray/menu.hpp"
#include "desktop/tray/sni_tray.hpp"
#include "desktop/tray/tray.hpp"
#include "engine/engine.hpp"
#include "engine/links.hpp"
#include "storage/appstate/state.hpp"

namespace velmora::app {

namespace {

// The menu's two flags come from the views' phase; translation from the engine.
void apply_phase(shell::Shell& app) {
  auto phase = phase_state(app);
  const std::string p = phase ? phase->get() : std::string("loading");
  const bool ready = p == "ready";
  const bool signed_in = ready || p == "onboarding";
  tray::apply_phase_to_tray(app, ready, signed_in, engine::engine_running(app));
}

}  // namespace

std::expected<void, std::string> build_tray(shell::Shell& app) {
  return tray::build_tray(app, tray::create_desktop_tray, [&app] { return tray::display_scale_factor(app); });
}

// Called by the set-up hook (phase "loading": only sign-in and quit enabled)
// and after every phase report.
void update_tray_menu(shell::Shell& app) {
  on_main(app, [&app] { apply_phase(app); });
}

void reapply_tray_icon(shell::Shell& app) {
  on_main(app, [&app] { tray::reapply_tray_icon(app); });
}

void remove_call_accelerator(shell::Shell& app) {
  on_main(app, [&app] { tray::remove_call_accelerator(app); });
}

void apply_tray_alert(shell::Shell& app, bool running, const std::optional<std::string>& alert) {
  on_main(app, [&app, running, alert] { tray::apply_tray_alert(app, running, alert); });
}

void wire_tray() {
  tray::TrayHost host;
  host.show_main_window = [](shell::Shell& app) { show_main_window(app); };
  host.show_login_window = [](shell::Shell& app) { show_login_window(app); };
  host.open_settings_panel = [](shell::Shell& app) { overlay::open_settings_panel(app); };
  host.start_from_tray = [](shell::Shell& app) { engine::start_from_tray(app); };
  host.run_blocking = [](std::function<void()> work) { runtime::post_blocking(std::move(work)); };
  host.confirm_sign_out = [](shell::Shell& app, const std::function<shell::DialogAnswer()>& ask,
                             const std::optional<std::string>& ok_label) { confirm_sign_out(app, ask, ok_label); };
  tray::set_tray_host(std::move(host));

  auto links = engine::engine_links();
  links.host.refresh_tray = [](AppHandle& handle, bool translating) {
    auto* app = &handle;
    tray::post_to_main([app, translating] { tray::refresh_tray(*app, translating); });
  };
  engine::set_engine_links(std::move(links));
}

}  // namespace velmora::app
