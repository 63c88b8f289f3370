/*
 * Builds the two updater commands, which ignore their JSON arguments; hooks is called afresh for
 * each installation with that command's handle.
 */
#include "updater/commands.hpp"

namespace velmora::updater {

std::vector<CommandEntry> updater_commands(InstallHooks (*hooks)(AppHandle&)) {
  return {
      {"update_check", true, [](AppHandle& app, const json&) -> CommandResult { return update_check(app); }},
      {"update_install", true,
       [hooks](AppHandle& app, const json&) -> CommandResult { return command_done(update_install(app, hooks(app))); }},
  };
}

}  // namespace velmora::updater
