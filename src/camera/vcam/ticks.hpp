#pragma once
#include <cstdint>

namespace velmora::vcam {

// 100-nanosecond ticks since 1970-01-01 UTC; 0 when the clock lies before it.
std::uint64_t now_ticks();

}  // namespace velmora::vcam
