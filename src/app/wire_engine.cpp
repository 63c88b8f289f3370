// The engine and the sound server: the hooks the application calls to start,
// stop and watch a run, the virtual devices and call ducking, the engine's audio
// thread and lane sessions, and what the engine calls back in the desktop.
#include "engine/agent_view/agent_view.hpp"
#include "app/focus.hpp"
#include "app/hooks.hpp"
#include "app/wiring.hpp"
#include "engine/call_ducking/call_ducking.hpp"
#include "audio/devices/devices.hpp"
#include "engine/engine.hpp"
#include "engine/links.hpp"
#include "audio/sound_server/sys.hpp"
#include "camera/face/face_lanes.hpp"
#include "desktop/shell/shell.hpp"

#include <chrono>

namespace velmora::app {

void wire_engine() {
  auto& h = hooks();
  h.create_virtual_devices = [] { return sound_server::create_virtual_devices(); };
  h.remove_virtual_devices = [] { sound_server::remove_virtual_devices(); };
  h.start_restore_ducked_volumes = [] { call_ducking::start_restore_ducked_volumes(); };
  h.stop_duck_worker_and_wait = [] { call_ducking::stop_duck_worker_and_wait(); };
  h.manage_engine_slot = [](AppHandle& app) { engine::register_engine(app); };
  h.stop_engine = [](AppHandle& app) { engine::stop_engine(app); };
  // At the exit the engine's run is brought down before the shell goes (the
  // watchdog allows 3 s after a signal; the device removal comes after this).
  h.stop_engine_for_exit = [](AppHandle& app) { engine::stop_engine_for_exit(app, std::chrono::milliseconds(2000)); };
  h.engine_running = [](AppHandle& app) { return engine::engine_running(*engine::engine_slot(app)); };
  h.start_engine = [](AppHandle& app) { return engine::start_engine(app); };
  h.emit_log = [](AppHandle& app, const std::string& text) { engine::emit_log(app, text); };
  h.join_agent_view_threads = [](AppHandle& app) { agent_view::join_agent_view_threads(app); };
  h.set_tray_status_callback = [](AppHandle& app, engine::StatusCallback cb) {
    engine::set_status_callback(*engine::engine_slot(app), std::move(cb));
  };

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
