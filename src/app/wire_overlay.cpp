#include "app/wiring.hpp"

namespace velmora::app {

void wire_overlay() {}

}  // namespace velmora::app
