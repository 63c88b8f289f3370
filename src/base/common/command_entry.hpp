#pragma once
// A module's command as the dispatcher registers it. Each module lists its
// commands beside their bodies and decodes its own arguments from the views'
// JSON object, with the dispatcher's argument error texts; src/app keeps the
// one list of these lists and turns every entry into a dispatcher command the
// same way (app::module_command).
#include "base/common/app_handle.hpp"
#include "base/common/json.hpp"

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What a command's body answers: JSON for the view, or the failure text.
using CommandResult = std::expected<ojson, std::string>;

struct CommandEntry {
  const char* name;
  // True for a command that waits (it belongs on the blocking pool); false for
  // one that runs to completion at once.
  bool blocking;
  std::function<CommandResult(AppHandle&, const json& args)> run;
  // The argument whose record refuses a key given twice (parsed JSON keeps
  // only the last one, so the dispatcher reports the repeat); none: no check.
  const char* unique_keys_arg = nullptr;
  // The argument the command cannot run without, when a raw-bytes call (which
  // carries no keys) is refused as lacking it; none: such a call runs with no
  // arguments.
  const char* bytes_refused_arg = nullptr;
  // A short command that waits for the main loop cannot run at once: the views'
  // commands arrive on the main thread. It runs as a task on the run time's
  // worker instead (not blocking).
  bool waits_for_main = false;
  // In place of `run`, for a command whose answer is raw bytes (a recording, a
  // picture): they reach the view as they are.
  std::function<std::expected<std::vector<unsigned char>, std::string>(AppHandle&, const json& args)> run_bytes;
};

// The argument error for a command whose record refuses repeated keys, when
// the view's message gave `duplicate_key` twice; none when the body may run.
std::optional<std::string> duplicate_key_error(const CommandEntry& entry,
                                               const std::optional<std::string>& duplicate_key);

// A module's lists, one after the other.
using CommandList = std::vector<CommandEntry> (*)();
std::vector<CommandEntry> joined_commands(std::initializer_list<CommandList> lists);

// The answer of a body that gives nothing back: null, or its failure.
inline CommandResult command_done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return nullptr;
}

// A 32-bit float answer (seconds or a level): its shortest form, null when it
// is not finite.
inline CommandResult command_f32(std::expected<float, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return f32_view_o(*r);
}

}  // namespace velmora
