/*
 * Folds ASCII letters byte by byte, whatever the locale, and reads environment variables into
 * owned strings.
 */
#include "settings/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace velmora {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding never changes a length, so unequal sizes settle the answer and b[i] below stays in
  // range.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> env_if_set(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied at once because a later setenv may change what getenv pointed to.
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace velmora
