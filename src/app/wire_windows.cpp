#include "app/wiring.hpp"

namespace velmora::app {

void wire_windows() {}

}  // namespace velmora::app
