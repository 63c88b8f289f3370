#pragma once
// The settings commands as the dispatcher calls them: each decodes its
// arguments from the views' JSON object (with the dispatcher's argument error
// texts) and runs the command body.
#include "common/app_handle.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct CommandEntry {
  const char* name;
  // True for a command that waits (it belongs on the blocking pool); false for
  // one that runs to completion at once.
  bool blocking;
  std::function<std::expected<ojson, std::string>(AppHandle&, const json& args)> run;
  // The argument whose record refuses a key given twice (parsed JSON keeps
  // only the last one, so the dispatcher reports the repeat); none: no check.
  const char* unique_keys_arg = nullptr;
};

// The argument error for a command whose record refuses repeated keys, when
// the view's message gave `duplicate_key` twice; none when the body may run.
std::optional<std::string> duplicate_key_error(const CommandEntry& entry,
                                               const std::optional<std::string>& duplicate_key);

// get_settings, save_settings, save_settings_patch, notifications_update,
// set_runtime, get_runtime.
std::vector<CommandEntry> settings_commands();

}  // namespace velmora
