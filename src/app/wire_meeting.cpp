// The meeting window in the application: its host, and the engine's links to it
// (a start closes the window; the pause before a meeting asks whether one is
// recorded).
#include "app/wiring.hpp"
#include "engine/engine.hpp"
#include "desktop/meeting/meeting.hpp"
#include "desktop/meeting/state.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/geometry.hpp"

namespace velmora::app {

void wire_meeting() {
  // The window reopens where the user left it (the geometry store of the window
  // layer); it is centred when nothing was saved.
  auto host = meeting::default_meeting_host();
  host.save_geometry = [](shell::Window& w) { windows::save_window_geometry(w); };
  host.restore_geometry = [](shell::Window& w) { return windows::restore_window_geometry(w); };
  meeting::set_meeting_host(std::move(host));

  auto l = engine::engine_links();
  l.host.close_meeting_window = [](AppHandle& app) { meeting::close_meeting_window(app); };
  l.host.meeting_recorded = [](AppHandle& app) { return meeting::meeting_recorded(app); };
  engine::set_engine_links(std::move(l));
}

}  // namespace velmora::app
