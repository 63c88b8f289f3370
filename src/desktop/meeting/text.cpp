/*
 * Takes characters off the front of a shrinking view, so a cut falls only between whole
 * characters.
 */
#include "desktop/meeting/text.hpp"

#include <algorithm>
#include <cstdint>

namespace velmora::meeting {

std::string cut_chars(std::string_view s, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(s.size(), max_chars * 4));
  std::size_t n = 0;
  while (!s.empty() && n < max_chars) {
    auto c = utf8_char_at(s, 0);
    if (!c) {
      out += "\xEF\xBF\xBD";
      // Skipping one byte lets decoding resume at the next.
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, c->len));
      s.remove_prefix(c->len);
    }
    ++n;
  }
  return out;
}

}  // namespace velmora::meeting
