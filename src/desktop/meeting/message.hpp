#pragma once
// The messages the remote meeting page sends through its document title. The
// page is outside code: every field is parsed defensively and cut to a bound,
// and nothing in a title is ever evaluated.
//   "VT|people|muted|title"                       the meeting's state
//   "VTC|seq|self|srcLang|lang|name|src|text"     one caption line
// The last field takes the rest of the text, "|" included, and may be absent.
#include "base/common/json_fwd.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::meeting {

inline constexpr std::size_t kTitleChars = 120;
inline constexpr std::size_t kLangChars = 8;
inline constexpr std::size_t kNameChars = 60;
inline constexpr std::size_t kCaptionChars = 280;

struct StateMessage {
  std::uint32_t people = 0;
  bool muted = false;
  std::string title;
  bool operator==(const StateMessage&) const = default;
};

struct CaptionMessage {
  std::uint64_t seq = 0;
  bool self = false;
  std::string src_lang, lang, name, src, text;
  bool operator==(const CaptionMessage&) const = default;
};

// monostate: a title that is neither (the page's ordinary titles, malformed messages).
using PageMessage = std::variant<std::monostate, StateMessage, CaptionMessage>;

PageMessage parse_page_message(std::string_view title);

// Payload of "vt://meeting-caption".
ojson caption_json(const CaptionMessage& c);

}  // namespace velmora::meeting
