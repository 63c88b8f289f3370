// The camera's producer thread of this build.
#include "app/wiring.hpp"
#include "camera/vcam/producer.hpp"
#include "camera/vcam/setup.hpp"

namespace velmora::app {

void wire_vcam() {
  // The producer thread "vcam" of this build, started by the set-up step or by
  // an installation that finds the device.
  vcam::set_vcam_producer([](std::shared_ptr<vcam::VcamShared> s) { vcam::vcam_producer(std::move(s)); });
}

}  // namespace velmora::app
