#include "app/wiring.hpp"

namespace velmora::app {

void wire_tray() {}

}  // namespace velmora::app
