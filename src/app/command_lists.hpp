#pragma once
// The command table is built from the lists of every module (command_lists.cpp).
#include "app/dispatcher.hpp"

#include <vector>

namespace velmora::app {

// The audio devices' and the virtual devices' commands, written for the
// dispatcher itself (commands.cpp).
std::vector<Command> device_commands();

}  // namespace velmora::app
