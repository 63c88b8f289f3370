#pragma once
// The application's own commands as the dispatcher calls them: what the views
// learn of it, the links handed to it, web pages and links, the clipboard,
// notifications, bringing its windows forward, and quitting.
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::app {

std::vector<CommandEntry> app_commands();

}  // namespace velmora::app
