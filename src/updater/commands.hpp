#pragma once
// update_check and update_install as the dispatcher calls them; both wait on
// the network and belong on the blocking pool. What an installation needs of
// the application (whether it translates, the quit flag, the restart) comes
// from `hooks`, which the application gives for the handle the command runs on.
#include "base/common/command_entry.hpp"
#include "updater/updater.hpp"

#include <vector>

namespace velmora::updater {

std::vector<CommandEntry> updater_commands(InstallHooks (*hooks)(AppHandle&));

}  // namespace velmora::updater
