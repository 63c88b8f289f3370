#pragma once
// The bar's geometry and docking commands as the dispatcher calls them. A reset
// of the bar's place brings the application's window forward after it, which
// the application decides (`show_main_window`).
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::shell {
class Shell;
}

namespace velmora::windows {

std::vector<CommandEntry> windows_commands(void (*show_main_window)(shell::Shell&));

}  // namespace velmora::windows
