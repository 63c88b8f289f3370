/*
 * Turns a page title into a typed message, and a caption into the JSON sent to the views.
 * parse_page_message picks a parser by prefix; that parser splits the rest at the bars, checks the
 * leading number, then trims and cuts the text fields. A failed check yields an empty PageMessage,
 * which on_meeting_message ignores.
 */
#include "desktop/meeting/message.hpp"

#include "base/common/json.hpp"
#include "desktop/meeting/text.hpp"

#include <optional>
#include <vector>

namespace velmora::meeting {

namespace {

// Splits at "|" into at most `max` fields; the last one keeps the rest.
std::vector<std::string_view> split_fields(std::string_view s, std::size_t max) {
  std::vector<std::string_view> out;
  // Stops one short of max so the remainder stays whole: with max 3, "4|1|a|b" gives "4", "1" and
  // "a|b".
  while (out.size() + 1 < max) {
    auto p = s.find('|');
    if (p == std::string_view::npos) break;
    out.push_back(s.substr(0, p));
    s.remove_prefix(p + 1);
  }
  out.push_back(s);
  return out;
}

// Decimal digits with an optional "+", white space around ignored; none when
// empty, signed otherwise, or too large for T.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  s = trim_unicode_space(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const T d = static_cast<T>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. For 32 bits,
    // 429496729 followed by 5 passes as 4294967295, while a 6 is refused.
    if (v > (static_cast<T>(-1) - d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 + d);
  }
  return v;
}

std::string field(std::string_view s, std::size_t max_chars) { return cut_chars(trim_unicode_space(s), max_chars); }

PageMessage parse_state(std::string_view rest) {
  auto f = split_fields(rest, 3);
  if (f.size() < 2) return {};
  auto people = parse_unsigned<std::uint32_t>(f[0]);
  if (!people) return {};
  StateMessage m;
  m.people = *people;
  // Only an exact "1" counts; the flag is not trimmed, so " 1" reads as unmuted.
  m.muted = f[1] == "1";
  if (f.size() > 2) m.title = field(f[2], kTitleChars);
  return m;
}

PageMessage parse_caption(std::string_view rest) {
  auto f = split_fields(rest, 7);
  if (f.size() < 6) return {};
  auto seq = parse_unsigned<std::uint64_t>(f[0]);
  if (!seq) return {};
  CaptionMessage c;
  c.seq = *seq;
  c.self = f[1] == "1";
  c.src_lang = field(f[2], kLangChars);
  c.lang = field(f[3], kLangChars);
  c.name = field(f[4], kNameChars);
  c.src = field(f[5], kCaptionChars);
  if (f.size() > 6) c.text = field(f[6], kCaptionChars);
  // One of the two texts is enough: a caption without its seventh field passes when src has
  // content.
  if (c.src.empty() && c.text.empty()) return {};
  return c;
}

}  // namespace

PageMessage parse_page_message(std::string_view title) {
  if (title.size() <= 2) return {};
  if (title.starts_with("VT|")) return parse_state(title.substr(3));
  if (title.starts_with("VTC|")) return parse_caption(title.substr(4));
  return {};
}

ojson caption_json(const CaptionMessage& c) {
  ojson j = ojson::object();
  j["seq"] = c.seq;
  j["self"] = c.self;
  j["srcLang"] = c.src_lang;
  j["lang"] = c.lang;
  j["name"] = c.name;
  j["src"] = c.src;
  j["text"] = c.text;
  return j;
}

}  // namespace velmora::meeting
