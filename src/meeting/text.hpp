#pragma once
// Text helpers for what the meeting page sends: Unicode-aware trimming and
// cutting that always yield valid UTF-8, whatever bytes came in.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::meeting {

// Removes Unicode white space at both ends (no copy).
std::string_view trim_unicode(std::string_view s);

// The first `max_chars` Unicode scalar values of `s`. A byte that does not start
// a well-formed UTF-8 sequence counts as one character and becomes U+FFFD, so the
// result is always valid UTF-8 (the views' JSON writer refuses anything else).
std::string cut_chars(std::string_view s, std::size_t max_chars);

}  // namespace velmora::meeting
