#pragma once
// The command dispatcher: every command of the views reaches its body here,
// with its way of running (at once, as a task, or on the blocking pool), its
// argument decoding and exactly one answer.
#include "base/common/app_handle.hpp"
#include "base/common/command_entry.hpp"
#include "base/common/json.hpp"
#include "base/common/text_caps.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {
class Shell;
struct Invocation;
}  // namespace velmora::shell

namespace velmora::app {

enum class Mode {
  Now,   // runs on the delivering (main) thread before the handler returns
  Task,  // runs on a run-time worker
  Pool,  // runs on the blocking pool
};

// A success answer: JSON, or raw bytes for the binary answers.
struct Answer {
  ojson value;
  std::optional<std::vector<unsigned char>> bytes;
  Answer() : value(nullptr) {}
  Answer(ojson v) : value(std::move(v)) {}  // NOLINT: bodies return JSON directly
  static Answer binary(std::vector<unsigned char> b) {
    Answer a;
    a.bytes = std::move(b);
    return a;
  }
};

// The answer of a step that gives nothing back: null, or the step's error.
inline std::expected<Answer, std::string> unit(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Answer(nullptr);
}

struct CallContext {
  shell::Shell& app;
  std::string command;
  std::string window_label;
  bool bytes_payload = false;                               // the view sent raw bytes instead of an argument object
  std::optional<std::string> duplicate_key = std::nullopt;  // a key the view's message gave twice
};

using Body = std::function<std::expected<Answer, std::string>(CallContext&, const json& args)>;

struct Command {
  std::string name;
  Mode mode;
  Body body;
};

// The table: fixed once built; names are unique.
class CommandTable {
 public:
  void add(Command c);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
};

// The application's table (built on first use from every module of this build):
// the application's own commands, then the lists of the modules that decode
// their own arguments (settings, vault, tray) through module_command, then what
// the wiring (wiring.hpp) added.
const CommandTable& command_table();
// The same table built afresh from what the modules and the wiring have added so
// far (command_table() keeps the first such build).
CommandTable build_command_table();
// Lets the wiring add commands of the desktop modules (before first use).
void add_commands(std::vector<Command> cmds);

// A module's command in the table: its way of running from `blocking`, a
// raw-bytes call refused when it lacks the entry's required argument, a key the
// message gave twice refused for the entry's record, else the module's body.
Command module_command(CommandEntry entry);

// The shell's invoke handler: false for a name that is not in the table.
bool invoke_handler(shell::Shell& app, shell::Invocation&& inv, const CommandTable& table = command_table());

// Argument helpers with the dispatcher's error texts. A text is capped by what
// it names (jr::caps); one longer than its cap fails with the reader's length error.
std::expected<std::string, std::string> text_arg(const CallContext& c, const json& args, std::string_view key,
                                                 jr::TextCap cap = jr::caps::kText);
std::expected<std::optional<std::string>, std::string> opt_text_arg(const CallContext& c, const json& args,
                                                                    std::string_view key,
                                                                    jr::TextCap cap = jr::caps::kText);

}  // namespace velmora::app
