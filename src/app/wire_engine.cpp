// The engine's links: its audio thread and lane sessions, and what the engine
// calls back in the desktop.
#include "app/focus.hpp"
#include "app/wiring.hpp"
#include "audio/devices/devices.hpp"
#include "camera/face/face_lanes.hpp"
#include "desktop/shell/shell.hpp"
#include "engine/agent_view/agent_view.hpp"
#include "engine/engine.hpp"
#include "engine/links.hpp"

namespace velmora::app {

void wire_engine() {
  // The engine's audio thread and lane sessions, and the window it brings forward.
  engine::install_engine_audio();
  engine::install_engine_lanes();
  auto links = engine::engine_links();
  links.host.show_main_window = [](AppHandle& app) {
    if (auto* shell = dynamic_cast<shell::Shell*>(&app)) show_main_window(*shell);
  };
  // The agent view follows the room and switches off when a run ends.
  links.host.on_engine_stopped = [](AppHandle& app) { agent_view::on_engine_stopped(app); };
  links.host.on_room_message = [](AppHandle& app, const json& message) { agent_view::on_room_message(app, message); };
  links.host.agent_view_status = [](AppHandle& app) {
    return agent_view::agent_view_json(*agent_view::agent_view_state(app));
  };
  links.host.default_device_names = [] { return audio::default_device_names(); };
  // The face client follows the run's session link (it exists only while the
  // camera shows the avatar).
  links.host.set_face_session = face::set_face_session;
  engine::set_engine_links(std::move(links));
}

}  // namespace velmora::app
