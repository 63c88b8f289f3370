// The executable's entry: a one-shot command-line mode when one is asked for,
// else the application.
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "app/hooks.hpp"
#include "app/startup.hpp"
#include "app/wiring.hpp"
#include "agent_view/agent_view.hpp"
#include "app_volume/app_volume.hpp"
#include "audio/devices.hpp"
#include "app/focus.hpp"
#include "engine/engine.hpp"
#include "engine/links.hpp"
#include "shell/shell.hpp"
#include "session/engine_lanes.hpp"
#include "session/face_lanes.hpp"
#include "linux_audio/sys.hpp"
#include "logfile/logfile.hpp"
#include "vbcable/vbcable.hpp"
#include "vcam/cli.hpp"

namespace {

bool has(const std::vector<std::string>& args, const char* option) {
  for (const auto& a : args) {
    if (a == option) return true;
  }
  return false;
}

// What the application calls in the modules of this build.
void wire_modules() {
  velmora::app::wire_desktop();
  auto& h = velmora::app::hooks();
  h.create_virtual_devices = [] { return velmora::linux_audio::create_virtual_devices(); };
  h.remove_virtual_devices = [] { velmora::linux_audio::remove_virtual_devices(); };
  h.start_restore_ducked_volumes = [] { velmora::app_volume::start_restore_ducked_volumes(); };
  h.stop_duck_worker_and_wait = [] { velmora::app_volume::stop_duck_worker_and_wait(); };
  h.manage_engine_slot = [](velmora::AppHandle& app) { velmora::engine::register_engine(app); };
  h.stop_engine = [](velmora::AppHandle& app) { velmora::engine::stop_engine(app); };
  // At the exit the engine's run is brought down before the shell goes (the
  // watchdog allows 3 s after a signal; the device removal comes after this).
  h.stop_engine_for_exit = [](velmora::AppHandle& app) {
    velmora::engine::stop_engine_for_exit(app, std::chrono::milliseconds(2000));
  };
  h.engine_running = [](velmora::AppHandle& app) {
    return velmora::engine::engine_running(*velmora::engine::engine_slot(app));
  };
  h.start_engine = [](velmora::AppHandle& app) { return velmora::engine::start_engine(app); };
  h.emit_log = [](velmora::AppHandle& app, const std::string& text) { velmora::engine::emit_log(app, text); };
  h.join_agent_view_threads = [](velmora::AppHandle& app) { velmora::agent_view::join_agent_view_threads(app); };
  h.set_tray_status_callback = [](velmora::AppHandle& app, velmora::engine::StatusCallback cb) {
    velmora::engine::set_status_callback(*velmora::engine::engine_slot(app), std::move(cb));
  };

  // The engine's audio thread and lane sessions, and the window it brings forward.
  velmora::engine::install_engine_audio();
  velmora::session::install_engine_lanes();
  auto links = velmora::engine::engine_links();
  links.host.show_main_window = [](velmora::AppHandle& app) {
    if (auto* shell = dynamic_cast<velmora::shell::Shell*>(&app)) velmora::app::show_main_window(*shell);
  };
  // The agent view follows the room and switches off when a run ends.
  links.host.on_engine_stopped = [](velmora::AppHandle& app) { velmora::agent_view::on_engine_stopped(app); };
  links.host.on_room_message = [](velmora::AppHandle& app, const velmora::json& message) {
    velmora::agent_view::on_room_message(app, message);
  };
  links.host.agent_view_status = [](velmora::AppHandle& app) {
    return velmora::agent_view::agent_view_json(*velmora::agent_view::agent_view_state(app));
  };
  links.host.default_device_names = [] { return velmora::audio::default_device_names(); };
  // The face client follows the run's session link (it exists only while the
  // camera shows the avatar).
  links.host.set_face_session = velmora::session::set_face_session;
  velmora::engine::set_engine_links(std::move(links));
}

}  // namespace

int main(int argc, char** argv) {
  // A dead child is a write error, not the end of the application.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);

  // One-shot modes, in this order; the first one found decides.
  if (has(args, "--list-devices")) {
    velmora::install_silent_logging();
    return velmora::audio::run_list_devices_cli();
  }
  // The camera tool: status, webcam list and the frame-ring self-test (the
  // driver modes of other platforms answer "unsupported").
  if (velmora::vcam::camera_cli_applies(args)) {
    velmora::install_silent_logging();
    velmora::vcam::CliEnv env;
    env.install_virtual_mic = [] { return velmora::vbcable::run_install_virtual_mic(); };
    if (auto status = velmora::vcam::camera_cli(args, env)) return *status;
  }
  if (has(args, "--label-cable")) {
    velmora::install_silent_logging();
    velmora::vbcable::run_label_cable_cli(args);
    return 30;
  }
  if (has(args, "--install-virtual-mic")) {
    velmora::install_silent_logging();
    return velmora::vbcable::run_install_virtual_mic();
  }
  if (auto status = [&]() -> std::optional<int> {
        for (const char* o : {"--install-driver", "--uninstall-driver", "--driver-status", "--driver-tone"}) {
          if (has(args, o)) {
            velmora::install_silent_logging();
            return velmora::vbcable::run_driver_cli(args);
          }
        }
        return std::nullopt;
      }()) {
    return *status;
  }
  if (has(args, "--audio-devices")) {
    velmora::install_silent_logging();
    return velmora::vbcable::run_audio_devices_cli();
  }

  wire_modules();
  return velmora::app::run(args);
}
