#pragma once
// The application shell's logger.
#include "base/log/log.hpp"

namespace velmora::app {
inline std::shared_ptr<spdlog::logger> log() { return module_logger("app"); }
}  // namespace velmora::app
