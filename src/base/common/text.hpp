#pragma once
// Text helpers every module shares: the one UTF-8 decoder and the trim family,
// each named by what it trims. Bytes that are not well-formed UTF-8 are never
// white space, so trimming stops at them and keeps them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// One character of UTF-8 text: its code point and its length in bytes.
struct Utf8Char {
  char32_t cp = 0;
  std::size_t len = 0;
};

// One step of decoding at s[i]: a well-formed character, or else the maximal
// ill-formed subpart there (at least one byte), which lossy decoding turns
// into one U+FFFD. Nothing (len 0) past the end.
struct Utf8Step {
  char32_t cp = 0;  // 0 when not valid
  std::size_t len = 0;
  bool valid = false;
};
Utf8Step utf8_step(std::string_view s, std::size_t i);

// The well-formed UTF-8 sequence that starts at s[i] (shortest form, no
// surrogate, at most U+10FFFF); nothing when the bytes there are not one.
std::optional<Utf8Char> utf8_char_at(std::string_view s, std::size_t i);
// The well-formed sequence that ends right before s[end]; nothing when none does.
std::optional<Utf8Char> utf8_char_before(std::string_view s, std::size_t end);
bool valid_utf8(std::string_view s);
// The text with each maximal ill-formed subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view s);

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_ascii_space(char c);
// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Removes ASCII white space (is_ascii_space) at both ends.
std::string_view trim_ascii_space(std::string_view s);
// Removes Unicode white space (is_unicode_space) at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);
inline std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }
inline bool is_blank(std::string_view s) { return trim_unicode_space(s).empty(); }

// A-Z folded to a-z; nothing else is folded (language codes, markers and
// schemes are ASCII).
std::string ascii_lower(std::string_view s);
// Same byte length and equal after folding A-Z to a-z.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace velmora
