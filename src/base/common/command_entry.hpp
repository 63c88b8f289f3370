#pragma once
// A module's command as the dispatcher registers it. The module (settings,
// vault, tray) decodes its own arguments from the views' JSON object, with the
// dispatcher's argument error texts, and runs the body; src/app turns every
// module's list into dispatcher commands the same way (app::module_command).
#include "base/common/app_handle.hpp"
#include "base/common/json.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>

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
  // The argument the command cannot run without, when a raw-bytes call (which
  // carries no keys) is refused as lacking it; none: such a call runs with no
  // arguments.
  const char* bytes_refused_arg = nullptr;
};

// The argument error for a command whose record refuses repeated keys, when
// the view's message gave `duplicate_key` twice; none when the body may run.
std::optional<std::string> duplicate_key_error(const CommandEntry& entry,
                                               const std::optional<std::string>& duplicate_key);

}  // namespace velmora
