#pragma once
// Module loggers. Every module logs through spdlog with a target named after its
// module path ("velmora_translate_lib::vault"); the target appears in each line.
#include "base/log/target.hpp"

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace velmora {

// The shared logger of a module, created on first use with the process's sinks
// and the level the filter gives its target.
std::shared_ptr<spdlog::logger> module_logger(std::string_view module);

}  // namespace velmora
