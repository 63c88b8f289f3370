/*
 * Decodes, checks, repairs and trims UTF-8 text, and folds ASCII case. The decoding itself happens
 * in utf8_step: the forward and backward character lookups, validation and lossy repair rest on
 * it, and Unicode trimming uses both lookups. Loops move on by the length a step returns, which
 * keeps their index on a sequence boundary. Nothing here keeps state, and the trimmed views point
 * into the caller's text.
 */
#include "base/common/text.hpp"

namespace velmora {

Utf8Step utf8_step(std::string_view s, std::size_t i) {
  if (i >= s.size()) return {};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  // The lead byte fixes the length and the range of the second byte, which
  // rules out overlong forms, surrogates and code points past U+10FFFF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 == 0xE0) len = 3, lo = 0xA0;
  else if (b0 == 0xED) len = 3, hi = 0x9F;
  else if (b0 >= 0xE1 && b0 <= 0xEF) len = 3;
  else if (b0 == 0xF0) len = 4, lo = 0x90;
  else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
  else if (b0 == 0xF4) len = 4, hi = 0x8F;
  else return {0, 1, false};
  // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t cp = b0 & (0x7F >> len);
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  // k counts the bytes accepted so far, so the byte that broke the sequence is read again as a
  // possible start. E2 82 41 gives length 2 here, then 'A' decodes by itself.
  if (k < len) return {0, k, false};
  return {cp, len, true};
}

std::optional<Utf8Char> utf8_char_at(std::string_view s, std::size_t i) {
  const Utf8Step step = utf8_step(s, i);
  if (!step.valid) return std::nullopt;
  return Utf8Char{step.cp, step.len};
}

std::optional<Utf8Char> utf8_char_before(std::string_view s, std::size_t end) {
  end = std::min(end, s.size());
  // A well-formed sequence is a lead byte and up to three continuation bytes.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t at = end - len;
    // Steps back over continuation bytes; the fourth byte back, or the start of the text, is
    // decoded whatever it is.
    if (len < 4 && at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue;
    auto c = utf8_char_at(s, at);
    // The character must reach exactly to end: in C3 A9 80 the lead is three bytes back but its
    // character takes two, so nothing ends there.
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

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = utf8_step(s, i);
    if (step.valid) out.append(s.substr(i, step.len));
    else out.append("\xEF\xBF\xBD");
    // Inside the text a step is at least one byte long, even when invalid, so the loop ends.
    i += step.len;
  }
  return out;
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
