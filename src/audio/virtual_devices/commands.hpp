#pragma once
// The views' commands on the sound devices: the device list, and the virtual
// devices' status and installation.
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::virtual_devices {

// `translating` tells an installation whether the application runs a
// translation (the devices it would replace are then in use).
std::vector<CommandEntry> device_commands(bool (*translating)(AppHandle&));

}  // namespace velmora::virtual_devices
