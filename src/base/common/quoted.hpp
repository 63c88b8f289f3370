#pragma once
// Texts written into log records and status lines in their quoted, escaped form
// ("a\"b\n"), so that a value with quotes or control bytes stays one readable line.
#include <string>
#include <string_view>

namespace velmora {

std::string debug_quoted(std::string_view s);

}  // namespace velmora
