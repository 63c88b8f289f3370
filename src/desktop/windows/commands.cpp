/*
 * Builds the table that ties the bar's sizing and docking command names to small handlers. Each
 * handler passes its request to the bar or dock code, then answers with JSON: the dock state, or
 * null where there is nothing to tell. A failed argument or a failed reset becomes the command's
 * error.
 */
#include "desktop/windows/commands.hpp"

#include "base/common/json_read.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/bar.hpp"
#include "desktop/windows/dock.hpp"

namespace velmora::windows {

// The callback must not be null: the reset handler keeps its own copy and calls it directly.
std::vector<CommandEntry> windows_commands(void (*show_main_window)(shell::Shell&)) {
  return {
      {"set_bar_size", false,
       [](AppHandle& app, const json& a) -> CommandResult {
         // Both arguments are read before the resize, so a height that cannot be read leaves the
         // bar untouched.
         auto width = jr::arg<double>(a, "width", "set_bar_size", jr::read_f64);
         if (!width) return std::unexpected(width.error());
         auto height = jr::arg<double>(a, "height", "set_bar_size", jr::read_f64);
         if (!height) return std::unexpected(height.error());
         set_bar_size(shell::shell_of(app), *width, *height);
         return nullptr;
       },
       nullptr, "width"},
      // Waits for the settings lock (bounded): never on the main thread.
      {"reset_bar_position", true,
       [show_main_window](AppHandle& app, const json&) -> CommandResult {
         auto& shell = shell::shell_of(app);
         // A failed reset returns here and the window is not brought forward.
         if (auto r = reset_bar_position(shell); !r) return std::unexpected(r.error());
         show_main_window(shell);
         return nullptr;
       }},
      {"undock_bar", false,
       [](AppHandle& app, const json&) -> CommandResult {
         return dock_value_to_json(undock_bar(shell::shell_of(app)));
       }},
      {"redock_bar", false,
       [](AppHandle& app, const json&) -> CommandResult {
         redock_bar(shell::shell_of(app));
         return nullptr;
       }},
      {"dock_state", false,
       [](AppHandle& app, const json&) -> CommandResult { return dock_value_to_json(dock_state(app)); }},
  };
}

}  // namespace velmora::windows
