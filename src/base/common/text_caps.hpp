#pragma once
// Caps on the texts the views hand to the native side, each by what the text
// names: a room name, a window title, a device name... A text longer than its
// cap is refused with a clear error rather than carried into a tray title, a
// window or a device search.
#include "base/common/json_read.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::jr {

// How long a text may be, by what it names: at most `max` characters (Unicode
// code points); `what` names it in the error ("a room name").
struct TextCap {
  std::size_t max;
  std::string_view what;
};

// The caps of the texts the views hand to the native side.
namespace caps {
inline constexpr TextCap kRoomName{200, "a room name"};
inline constexpr TextCap kWindowTitle{256, "a window title"};
inline constexpr TextCap kPhase{32, "an application phase"};
inline constexpr TextCap kKind{32, "a window kind"};
inline constexpr TextCap kMode{32, "a mode"};
inline constexpr TextCap kLanguage{35, "a language code"};
inline constexpr TextCap kId{256, "an identifier"};
inline constexpr TextCap kDevice{512, "a device name"};
inline constexpr TextCap kAddress{8192, "a web address"};
inline constexpr TextCap kLabel{1000, "a menu or dialog text"};
inline constexpr TextCap kNoticeTitle{256, "a notification title"};
inline constexpr TextCap kNoticeBody{4096, "a notification text"};
// Any other text a view sends: clipboard text and the like.
inline constexpr TextCap kText{65536, "a text"};
}  // namespace caps

// Unicode code points in UTF-8 text (bytes that do not continue a character).
std::size_t utf8_length(std::string_view text);

// A string within `cap`; a longer one fails with
// "invalid length {n}, expected {what} of at most {max} characters".
Result<std::string> read_text(const json& v, TextCap cap);
// `read_text` with its cap, as a reader for arg, opt_arg and field.
inline auto text_reader(TextCap cap) {
  return [cap](const json& v) { return read_text(v, cap); };
}

// A command's text argument within its cap, with the dispatcher's error texts.
inline Result<std::string> text_arg(const json& args, std::string_view key, std::string_view command,
                                    TextCap cap = caps::kText) {
  return arg<std::string>(args, key, command, text_reader(cap));
}
// The same for an optional one: absent or null is none.
inline Result<std::optional<std::string>> opt_text_arg(const json& args, std::string_view key, std::string_view command,
                                                       TextCap cap = caps::kText) {
  return opt_arg<std::string>(args, key, command, text_reader(cap));
}

}  // namespace velmora::jr
