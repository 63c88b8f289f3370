#pragma once
// Environment values for the settings rules; trimming and ASCII case folding
// are base/common/text.hpp's.
#include "base/common/text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The variable's value when it exists and is valid UTF-8; a value that is not
// valid Unicode counts as not set.
std::optional<std::string> env_if_set(const char* name);

}  // namespace velmora
