#pragma once
// Small text helpers of the settings rules: Unicode white-space trimming and
// ASCII-only case folding (language codes and markers are ASCII).
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Removes Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_ws(std::string_view s);
inline std::string trimmed(std::string_view s) { return std::string(trim_ws(s)); }
inline bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

std::string ascii_lower(std::string_view s);
// Same byte length and equal after folding A-Z to a-z; nothing else is folded.
bool ascii_iequals(std::string_view a, std::string_view b);

// The variable's value when it exists and is valid UTF-8; a value that is not
// valid Unicode counts as not set.
std::optional<std::string> env_if_set(const char* name);

}  // namespace velmora
