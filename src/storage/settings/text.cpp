/*
 * Looks up environment variables for callers, handing back checked, owned text.
 */
#include "storage/settings/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace velmora {

std::optional<std::string> env_if_set(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied because later environment changes may invalidate the pointer getenv returned.
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace velmora
