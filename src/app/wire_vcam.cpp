#include "app/dispatcher.hpp"
#include "app/hooks.hpp"
#include "app/wiring.hpp"
#include "vcam/setup.hpp"
#include "vcam/shared.hpp"

namespace velmora::app {

void wire_vcam() {
  auto& h = hooks();
  // Set-up: the camera receives the application handle, loads vcam.json, probes
  // the loopback device, reports its status and starts its producer when this
  // build has one.
  h.init_camera = [](AppHandle& app) { vcam::init_vcam_at_setup(app); };
  // Exit: tells the producer to end when the camera was ever used; never creates
  // the camera's record and does not wait.
  h.stop_camera = [] { vcam::stop_vcam(); };

  add_commands({
      {"vcam_status", Mode::Now,
       [](CallContext&, const json&) -> std::expected<Answer, std::string> {
         return Answer(vcam::write_vcam_status(vcam::vcam_state()));
       }},
  });
}

}  // namespace velmora::app
