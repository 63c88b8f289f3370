#pragma once
// kv_get, kv_set and kv_remove as the dispatcher calls them; all three wait on
// the keyring or the file and belong on the blocking pool.
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::vault {

std::vector<CommandEntry> vault_commands();

}  // namespace velmora::vault
