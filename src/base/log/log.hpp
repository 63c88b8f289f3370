#pragma once
// Module loggers. Every module logs through spdlog with a target named after its
// module path ("velmora_translate_lib::vault"); the target appears in each line.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kLogTargetPrefix = "velmora_translate_lib::";

// The full target of a module ("vault" -> "velmora_translate_lib::vault").
std::string log_target(std::string_view module);

// The shared logger of a module, created on first use with the process's sinks
// and the level the filter gives its target.
std::shared_ptr<spdlog::logger> module_logger(std::string_view module);

}  // namespace velmora
