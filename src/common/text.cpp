/*
 * Decodes and checks UTF-8 one character at a time, with trimming and ASCII case folding beside
 * it. utf8_char_at is the one decoder: the backward step, the validity check and the Unicode trim
 * go through it, so they agree on what is malformed. The functions share no state, and the trims
 * return views into the caller's bytes, which must outlive them.
 */
#include "common/text.hpp"

namespace velmora {

std::optional<Utf8Char> utf8_char_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return Utf8Char{b0, 1};
  std::size_t len;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  // i is below s.size() here, so the subtraction cannot wrap.
  if (s.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by len: the smallest value that needs that many bytes. C0 80 decodes to 0, below 0x80,
  // and is rejected as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8Char{cp, len};
}

std::optional<Utf8Char> utf8_char_before(std::string_view s, std::size_t end) {
  end = std::min(end, s.size());
  // A well-formed sequence is a lead byte and up to three continuation bytes.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t at = end - len;
    // Steps back over continuation bytes: for E2 82 AC it passes AC and 82, then decodes at E2
    // with len 3.
    if (len < 4 && at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue;
    auto c = utf8_char_at(s, at);
    // The character must end exactly at `end`: C3 A9 A9 fails because the one at C3 has length 2,
    // not 3.
    return c && c->len == len ? c : std::nullopt;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = utf8_char_at(s, i);
    if (!c) return false;
    i += c->len;
  }
  return true;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    auto c = utf8_char_at(s, 0);
    // A malformed byte ends the trim and stays in the result.
    if (!c || !is_unicode_space(c->cp)) break;
    s.remove_prefix(c->len);
  }
  while (!s.empty()) {
    auto c = utf8_char_before(s, s.size());
    if (!c || !is_unicode_space(c->cp)) break;
    s.remove_suffix(c->len);
  }
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace velmora
