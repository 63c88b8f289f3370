// The bar's geometry, placement and docking: the views' commands.
#include "app/dispatcher.hpp"
#include "app/focus.hpp"
#include "app/wiring.hpp"
#include "base/common/json_read.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/bar.hpp"
#include "desktop/windows/dock.hpp"

#include <fmt/format.h>

namespace velmora::app {

namespace {

using R = std::expected<Answer, std::string>;

// A number argument, with the dispatcher's error texts.
std::expected<double, std::string> number_arg(const CallContext& c, const json& args, std::string_view key) {
  // Checked before the lookup, so a call that came with a bytes payload gets an error saying so
  // for this key.
  if (c.bytes_payload) {
    return std::unexpected(jr::invalid_args(
        key, c.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", c.command, key)));
  }
  return jr::arg<double>(args, key, c.command, jr::read_f64);
}

}  // namespace

// Each handler reads its arguments first, then calls the windows layer; it answers null when there
// is nothing to report, and a failure goes back as the error text.
void wire_windows() {
  add_commands({
      {"set_bar_size", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto width = number_arg(c, a, "width");
         if (!width) return std::unexpected(width.error());
         // Height is read only once width is good: with both missing the error names width, and
         // the bar is not resized until both numbers are read.
         auto height = number_arg(c, a, "height");
         if (!height) return std::unexpected(height.error());
         windows::set_bar_size(c.app, *width, *height);
         return Answer(nullptr);
       }},
      {"reset_bar_position", Mode::Now,
       [](CallContext& c, const json&) -> R {
         // A failed reset returns its error here, before the main window is brought forward.
         if (auto r = windows::reset_bar_position(c.app); !r) return std::unexpected(r.error());
         show_main_window(c.app);
         return Answer(nullptr);
       }},
      {"undock_bar", Mode::Now,
       [](CallContext& c, const json&) -> R {
         // Uses the same conversion as dock_state, so the views get one JSON form from both.
         return Answer(windows::dock_value_to_json(windows::undock_bar(c.app)));
       }},
      {"redock_bar", Mode::Now,
       [](CallContext& c, const json&) -> R {
         windows::redock_bar(c.app);
         return Answer(nullptr);
       }},
      {"dock_state", Mode::Now,
       [](CallContext& c, const json&) -> R {
         return Answer(windows::dock_value_to_json(windows::dock_state(c.app)));
       }},
  });
}

}  // namespace velmora::app
