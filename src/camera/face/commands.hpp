#pragma once
// The face client's command as the dispatcher calls it: loading a bank avatar
// for the camera (a download that waits on the network, and a check of every
// picture, so on the blocking pool).
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::face {

std::vector<CommandEntry> face_commands();

}  // namespace velmora::face
