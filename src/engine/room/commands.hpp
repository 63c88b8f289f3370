#pragma once
// The room commands as the dispatcher calls them: each decodes its arguments
// from the views' JSON object (with the dispatcher's argument error texts) and
// runs the command body.
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::room {

// start_sala, new_sala_id, set_sala_volume, set_sala_hears, set_sala_speaks,
// set_sala_call_voice, set_mic_muted.
std::vector<CommandEntry> room_commands();

}  // namespace velmora::room
