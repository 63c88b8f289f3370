#pragma once
// Log targets: every module's records carry a target named after its module
// path ("velmora_translate_lib::vault"). Both the module loggers and the log's
// own machinery name their targets this way, so the naming stands below both.
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kLogTargetPrefix = "velmora_translate_lib::";

// The full target of a module ("vault" -> "velmora_translate_lib::vault").
inline std::string log_target(std::string_view module) { return std::string(kLogTargetPrefix) + std::string(module); }

}  // namespace velmora
