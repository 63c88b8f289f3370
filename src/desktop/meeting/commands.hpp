#pragma once
// The meeting window's commands as the dispatcher calls them: open (it waits for
// the window), close (it waits for the main loop), focus and status.
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::meeting {

std::vector<CommandEntry> meeting_commands();

}  // namespace velmora::meeting
