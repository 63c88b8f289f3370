#include "app/wiring.hpp"

namespace velmora::app {

void wire_audio_tests() {}

}  // namespace velmora::app
