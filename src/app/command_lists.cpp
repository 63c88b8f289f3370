// The one list of the modules' command lists: the table holds every command
// whose body exists in this build, each registered the same way.
#include "app/app_commands.hpp"
#include "app/command_lists.hpp"
#include "app/dispatcher.hpp"
#include "app/focus.hpp"
#include "app/state.hpp"
#include "audio/virtual_devices/commands.hpp"
#include "camera/face/commands.hpp"
#include "camera/vcam/commands.hpp"
#include "desktop/meeting/commands.hpp"
#include "desktop/overlay/commands.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/tray/commands.hpp"
#include "desktop/windows/commands.hpp"
#include "engine/agent_view/agent_view.hpp"
#include "engine/call_ducking/call_ducking.hpp"
#include "engine/commands.hpp"
#include "engine/engine.hpp"
#include "engine/room/commands.hpp"
#include "soundcheck/audio_tests/commands.hpp"
#include "soundcheck/calibration/commands.hpp"
#include "storage/settings/commands.hpp"
#include "storage/vault/commands.hpp"
#include "updater/commands.hpp"

#include <chrono>
#include <thread>

namespace velmora::app {

namespace {

// What an installation needs of the application running it.
updater::InstallHooks install_hooks(AppHandle& app) {
  // The hooks hold a reference to the application, not a copy, so they must not be used after it
  // is gone.
  updater::InstallHooks h;
  h.translation_running = [&app] { return engine::engine_running(app); };
  // Once this is set, on_run_event no longer holds back an exit request that has no code, and
  // on_window_event lets windows close.
  h.set_quit_requested = [] { quit_requested().exchange(true); };
  // This hook does not return: after the request the calling thread sleeps for good, so no step
  // behind the call runs and a lock its caller holds stays held.
  h.restart_app = [&app] {
    shell::shell_of(app).request_restart();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  };
  return h;
}

// The entries are plain function pointers, so a list that needs an argument is wrapped in a lambda
// without captures. Order counts when two lists share a name: CommandTable::add lets the later
// entry replace the earlier one.
const CommandList kModuleLists[] = {
    app_commands,
    engine::engine_commands,
    room::room_commands,
    agent_view::agent_view_commands,
    call_ducking::call_ducking_commands,
    settings_commands,
    vault::vault_commands,
    [] { return updater::updater_commands(install_hooks); },
    tray::tray_commands,
    [] { return windows::windows_commands(show_main_window); },
    overlay::overlay_commands,
    meeting::meeting_commands,
    audio_tests::audio_tests_commands,
    calibration::calibration_commands,
    vcam::vcam_commands,
    face::face_commands,
    [] { return virtual_devices::device_commands([](AppHandle& app) { return engine::engine_running(app); }); },
};

CommandTable build_command_table() {
  CommandTable t;
  for (auto* list : kModuleLists) {
    for (auto& e : list()) t.add(module_command(std::move(e)));
  }
  return t;
}

}  // namespace

const CommandTable& command_table() {
  // Built once on the first call, even when several threads call, and constant afterwards;
  // invoke_handler relies on this when it hands a pointer to a command to another thread.
  static const CommandTable table = build_command_table();
  return table;
}

}  // namespace velmora::app
