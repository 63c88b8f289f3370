// The audio devices' and the virtual devices' commands.
#include "app/command_lists.hpp"
#include "app/dispatcher.hpp"
#include "audio/devices/devices.hpp"
#include "base/common/json_read.hpp"
#include "engine/engine.hpp"
#include "audio/virtual_devices/virtual_devices.hpp"

namespace velmora::app {

namespace {

using R = std::expected<Answer, std::string>;

// An error text passes through unchanged; a success is converted to the ordered JSON that Answer
// holds.
R from_json(std::expected<json, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Answer(to_ordered(*r));
}

}  // namespace

// All five use Mode::Pool, so their bodies run off the main thread. The two installs can fail and
// go through from_json; the others wrap their result as a success directly.
std::vector<Command> device_commands() {
  std::vector<Command> t;
  t.push_back(
      {"list_devices", Mode::Pool, [](CallContext&, const json&) -> R { return Answer(audio::list_devices()); }});
  t.push_back({"vbcable_status", Mode::Pool,
               [](CallContext&, const json&) -> R { return Answer(to_ordered(virtual_devices::vbcable_status())); }});
  t.push_back({"install_vbcable", Mode::Pool,
               [](CallContext&, const json&) -> R { return from_json(virtual_devices::install_vbcable()); }});
  t.push_back({"virtual_audio_status", Mode::Pool, [](CallContext&, const json&) -> R {
                 return Answer(to_ordered(virtual_devices::virtual_audio_status()));
               }});
  t.push_back({"install_driver", Mode::Pool, [](CallContext& c, const json&) -> R {
                 // The engine is asked when the body runs on the pool, not when the view sent the
                 // call, so a start or stop in between counts.
                 return from_json(virtual_devices::install_driver(engine::engine_running(c.app)));
               }});
  return t;
}

}  // namespace velmora::app
