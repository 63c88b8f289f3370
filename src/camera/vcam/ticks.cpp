/*
 * Scales the wall clock's nanoseconds to ticks by integer division, so 250 ns counts as 2 ticks.
 */
#include "camera/vcam/ticks.hpp"

#include <chrono>

namespace velmora::vcam {

std::uint64_t now_ticks() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns) / 100;
}

}  // namespace velmora::vcam
