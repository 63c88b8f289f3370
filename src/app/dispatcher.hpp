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

// The application's table (built on first use): every module's command list,
// from the one list of lists in command_lists.cpp.
const CommandTable& command_table();

// A module's command in the table: its way of running from `blocking` and
// `waits_for_main`, a raw-bytes call refused when it lacks the entry's required
// argument, a key the message gave twice refused for the entry's record, else
// the module's body (its JSON or its bytes).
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
