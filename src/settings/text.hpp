#pragma once
// Small text helpers of the settings rules: ASCII-only case folding (language
// codes and markers are ASCII) and environment values; the trim family is
// common/text.hpp.
#include "common/text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

std::string ascii_lower(std::string_view s);
// Same byte length and equal after folding A-Z to a-z; nothing else is folded.
bool ascii_iequals(std::string_view a, std::string_view b);

// The variable's value when it exists and is valid UTF-8; a value that is not
// valid Unicode counts as not set.
std::optional<std::string> env_if_set(const char* name);

}  // namespace velmora
