#pragma once
// The voice calibration's commands as the dispatcher calls them: the session's
// start, its takes, its status, the result's stop and WAV, playback and cancel.
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::calibration {

std::vector<CommandEntry> calibration_commands();

}  // namespace velmora::calibration
