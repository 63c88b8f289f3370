/*
 * Words the error for a repeated argument key and flattens the modules' command lists into one,
 * keeping their order and any repeated names.
 */
#include "base/common/command_entry.hpp"

#include "base/common/json_read.hpp"

namespace velmora {

std::optional<std::string> duplicate_key_error(const CommandEntry& entry,
                                               const std::optional<std::string>& duplicate_key) {
  if (!entry.unique_keys_arg || !duplicate_key) return std::nullopt;
  return jr::invalid_args(entry.unique_keys_arg, entry.name, jr::duplicate_field(*duplicate_key));
}

std::vector<CommandEntry> joined_commands(std::initializer_list<CommandList> lists) {
  std::vector<CommandEntry> all;
  for (auto* list : lists) {
    // The returned vector lives until the loop ends, so its entries can be moved out.
    for (auto& e : list()) all.push_back(std::move(e));
  }
  return all;
}

}  // namespace velmora
