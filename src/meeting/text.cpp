/*
 * Trims and cuts text by Unicode character instead of by byte. Both operations walk the input with
 * one strict decoder, which reports length 0 for anything ill-formed. Trimming stops at such a
 * byte, while cutting replaces it and goes on.
 */
#include "meeting/text.hpp"

#include <algorithm>
#include <cstdint>

namespace velmora::meeting {

namespace {

// Decodes one well-formed UTF-8 sequence at the front of `s`: its length and
// value, or length 0 when the front byte starts none.
struct Decoded {
  std::size_t len = 0;
  char32_t cp = 0;
};

Decoded decode(std::string_view s) {
  if (s.empty()) return {};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {1, b0};
  std::size_t len;
  char32_t cp;
  // The smallest value that needs this length; anything below it is an overlong form. C0 80
  // decodes to 0, below 0x80, and is refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() < len) return {};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {len, cp};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the well-formed sequence that ends at the back of `s`, with its value.
Decoded decode_back(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    auto d = decode(s.substr(s.size() - len));
    // The sequence must fill the whole tail. For "a" followed by a stray 0x80, the two-byte tail
    // decodes as "a" with length 1, which is not a match.
    if (d.len == len) return d;
  }
  return {};
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    auto d = decode(s);
    if (d.len == 0 || !is_white_space(d.cp)) break;
    s.remove_prefix(d.len);
  }
  while (!s.empty()) {
    auto d = decode_back(s);
    if (d.len == 0 || !is_white_space(d.cp)) break;
    s.remove_suffix(d.len);
  }
  return s;
}

std::string cut_chars(std::string_view s, std::size_t max_chars) {
  std::string out;
  // A scalar value takes at most four bytes. This is just a first guess, since a replaced byte
  // grows from one to three.
  out.reserve(std::min(s.size(), max_chars * 4));
  std::size_t n = 0;
  while (!s.empty() && n < max_chars) {
    auto d = decode(s);
    if (d.len == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so decoding resumes at the very next one and a broken sequence can
      // yield several replacements.
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, d.len));
      s.remove_prefix(d.len);
    }
    ++n;
  }
  return out;
}

}  // namespace velmora::meeting
