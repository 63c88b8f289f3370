#pragma once
// Bounds on JSON text that comes from outside (servers, pages, files, links).
//
// Such text nests a few levels; deeper text is hostile or broken. Writing,
// copying and comparing a value recurse by its depth on the thread's stack, so
// text deeper than the bound is refused before it is parsed (the parser itself
// keeps its own stack). to_sorted and to_ordered walk a value with a stack of
// their own and cost no thread stack by depth.
#include "base/common/json_fwd.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr int kMaxJsonDepth = 64;

// The deepest nesting of arrays and objects in a JSON text (strings skipped;
// the text need not be valid).
int json_nesting_depth(std::string_view text);

// Parses text that came from outside. Fails with "nests deeper than N levels"
// when it nests deeper than `max_depth`, else with the parser's own message
// when it is not JSON.
std::expected<json, std::string> parse_bounded(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace velmora
