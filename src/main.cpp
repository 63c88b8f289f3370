// The executable's entry: a one-shot command-line mode when one is asked for,
// else the application with every module wired.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "app/lifecycle.hpp"
#include "app/startup.hpp"
#include "app/wiring.hpp"
#include "audio/devices/devices.hpp"
#include "audio/sound_server/sys.hpp"
#include "base/log/logfile.hpp"
#include "audio/virtual_devices/virtual_devices.hpp"
#include "camera/vcam/cli.hpp"

namespace {

bool has(const std::vector<std::string>& args, const char* option) {
  for (const auto& a : args) {
    if (a == option) return true;
  }
  return false;
}

// The first one-shot mode the arguments ask for, run to its exit status; none
// when the application should start.
std::optional<int> run_one_shot_mode(const std::vector<std::string>& args) {
  if (has(args, "--list-devices")) {
    velmora::install_silent_logging();
    return velmora::audio::run_list_devices_cli();
  }
  // The camera tool: status, webcam list and the frame-ring self-test (the
  // driver modes of other platforms answer "unsupported").
  if (velmora::vcam::camera_cli_applies(args)) {
    velmora::install_silent_logging();
    velmora::vcam::CliEnv env;
    env.install_virtual_mic = [] { return velmora::virtual_devices::run_install_virtual_mic(); };
    if (auto status = velmora::vcam::camera_cli(args, env)) return *status;
  }
  if (has(args, "--label-cable")) {
    velmora::install_silent_logging();
    velmora::virtual_devices::run_label_cable_cli(args);
    return 30;
  }
  if (has(args, "--install-virtual-mic")) {
    velmora::install_silent_logging();
    return velmora::virtual_devices::run_install_virtual_mic();
  }
  for (const char* o : {"--install-driver", "--uninstall-driver", "--driver-status", "--driver-tone"}) {
    if (has(args, o)) {
      velmora::install_silent_logging();
      return velmora::virtual_devices::run_driver_cli(args);
    }
  }
  // The crash clean-up of a running application (it removes what a crash left).
  if (has(args, velmora::app::kRemoveVirtualDevicesOption)) {
    velmora::install_silent_logging();
    velmora::sound_server::remove_virtual_devices();
    return 0;
  }
  if (has(args, "--audio-devices")) {
    velmora::install_silent_logging();
    return velmora::virtual_devices::run_audio_devices_cli();
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A dead child is a write error, not the end of the application.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  if (auto status = run_one_shot_mode(args)) return *status;
  velmora::app::wire_application();
  return velmora::app::run(args);
}
