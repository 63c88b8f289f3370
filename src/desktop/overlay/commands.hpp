#pragma once
// The overlay's commands as the dispatcher calls them: the click-through
// rectangles, the views' phase, hiding and opening windows, and the captions'
// layout (which waits for the main loop).
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::overlay {

std::vector<CommandEntry> overlay_commands();

}  // namespace velmora::overlay
