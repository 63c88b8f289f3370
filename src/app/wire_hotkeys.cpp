#include "app/wiring.hpp"

namespace velmora::app {

void wire_hotkeys() {}

}  // namespace velmora::app
