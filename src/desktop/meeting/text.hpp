#pragma once
// Text helpers for what the meeting page sends: cutting that always yields
// valid UTF-8, whatever bytes came in (trimming is base/common/text.hpp's).
#include "base/common/text.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::meeting {

// The first `max_chars` Unicode scalar values of `s`. A byte that does not start
// a well-formed UTF-8 sequence counts as one character and becomes U+FFFD, so the
// result is always valid UTF-8 (the views' JSON writer refuses anything else).
std::string cut_chars(std::string_view s, std::size_t max_chars);

}  // namespace velmora::meeting
