// The bar's geometry, placement and docking: its commands, the hooks the
// set-up and the window-event handler call, the managed dock record, the
// settings patch's bar hooks and thread "vt-dock".
#include "app/dispatcher.hpp"
#include "app/focus.hpp"
#include "app/hooks.hpp"
#include "app/log.hpp"
#include "app/wiring.hpp"
#include "storage/appstate/state.hpp"
#include "base/common/json_read.hpp"
#include "storage/settings/store.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/bar.hpp"
#include "desktop/windows/dock.hpp"
#include "desktop/windows/geometry.hpp"

#include <fmt/format.h>

namespace velmora::app {

namespace {

using R = std::expected<Answer, std::string>;

// A number argument, with the dispatcher's error texts.
std::expected<double, std::string> number_arg(const CallContext& c, const json& args, std::string_view key) {
  if (c.bytes_payload) {
    return std::unexpected(jr::invalid_args(
        key, c.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", c.command, key)));
  }
  return jr::arg<double>(args, key, c.command, jr::read_f64);
}

}  // namespace

void wire_windows() {
  add_commands({
      {"set_bar_size", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto width = number_arg(c, a, "width");
         if (!width) return std::unexpected(width.error());
         auto height = number_arg(c, a, "height");
         if (!height) return std::unexpected(height.error());
         windows::set_bar_size(c.app, *width, *height);
         return Answer(nullptr);
       }},
      {"reset_bar_position", Mode::Now,
       [](CallContext& c, const json&) -> R {
         if (auto r = windows::reset_bar_position(c.app); !r) return std::unexpected(r.error());
         show_main_window(c.app);
         return Answer(nullptr);
       }},
      {"undock_bar", Mode::Now,
       [](CallContext& c, const json&) -> R {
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

  auto& h = hooks();
  auto prev_records = h.manage_window_records;
  h.manage_window_records = [prev_records](AppHandle& app) {
    if (prev_records) prev_records(app);
    app.states().manage<windows::DockSlot>(std::make_shared<windows::DockSlot>());
    if (auto* shell = dynamic_cast<shell::Shell*>(&app)) windows::follow_bar_anchor(*shell);
  };
  auto prev_threads = h.start_window_threads;
  h.start_window_threads = [prev_threads](shell::Shell& app) {
    if (prev_threads) prev_threads(app);
    if (auto r = windows::start_dock_thread(app); !r) log()->error("thread: vt-dock: {}", r.error());
  };
  auto prev_stop = h.stop_window_threads;
  h.stop_window_threads = [prev_stop] {
    if (prev_stop) prev_stop();
    windows::stop_dock_thread();
  };
  h.place_bar = [](shell::Shell& app) { windows::place_bar(app, load_settings(app)); };
  h.save_bar_point = [](shell::Shell& app, int x, int y, int point_x, int point_y) {
    windows::save_bar_point(app, x, y, point_x, point_y);
  };
  h.save_window_geometry = [](shell::Shell& app, const std::string& label) {
    windows::save_window_geometry(app, label);
  };
}

}  // namespace velmora::app
