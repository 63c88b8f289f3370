#pragma once
// The settings commands as the dispatcher calls them: each decodes its
// arguments from the views' JSON object (with the dispatcher's argument error
// texts) and runs the command body.
#include "common/app_handle.hpp"

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

struct CommandEntry {
  const char* name;
  // True for a command that waits (it belongs on the blocking pool); false for
  // one that runs to completion at once.
  bool blocking;
  std::function<std::expected<ojson, std::string>(AppHandle&, const json& args)> run;
};

// get_settings, save_settings, save_settings_patch, notifications_update,
// set_runtime, get_runtime.
std::vector<CommandEntry> settings_commands();

}  // namespace velmora
