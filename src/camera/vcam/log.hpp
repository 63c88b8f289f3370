#pragma once
// The camera's logger: every record of the camera carries its module target and
// begins with the "[vcam]" tag.
#include "base/log/log.hpp"

namespace velmora::vcam {
inline std::shared_ptr<spdlog::logger> log() { return module_logger("vcam"); }
}  // namespace velmora::vcam
