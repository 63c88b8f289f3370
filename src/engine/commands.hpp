#pragma once
// The engine's commands as the dispatcher calls them: each decodes its
// arguments from the views' JSON object (with the dispatcher's argument error
// texts) and runs the command body.
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::engine {

// start_translation, stop_translation, get_state, get_original_mode,
// set_original_mode, link_room.
std::vector<CommandEntry> engine_commands();

}  // namespace velmora::engine
