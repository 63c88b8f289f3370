#pragma once
// A view's command that takes no arguments, does one step on the shell (a
// window shown or hidden, a panel opened) and answers null.
#include "base/common/command_entry.hpp"
#include "desktop/shell/shell.hpp"

namespace velmora::shell {

inline CommandEntry shell_step(const char* name, void (*step)(Shell&)) {
  return {name, false, [step](AppHandle& app, const json&) -> CommandResult {
            step(shell_of(app));
            return nullptr;
          }};
}

}  // namespace velmora::shell
