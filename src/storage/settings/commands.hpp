#pragma once
// The settings commands as the dispatcher calls them: each decodes its
// arguments from the views' JSON object (with the dispatcher's argument error
// texts) and runs the command body.
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora {

// get_settings, save_settings, save_settings_patch, notifications_update,
// set_runtime, get_runtime.
std::vector<CommandEntry> settings_commands();

}  // namespace velmora
