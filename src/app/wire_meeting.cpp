#include "app/wiring.hpp"

namespace velmora::app {

void wire_meeting() {}

}  // namespace velmora::app
